/*
 * Holds event arguments as a list of key and value pairs searched from the front. Because set
 * overwrites an existing key, each key occurs once and find's first match is the only one.
 */
#include "logic/Source.h"

SourceEventArgs::SourceEventArgs(const Json& object) {
    // Anything but an object, null included, leaves the arguments empty.
    if (!object.is_object()) return;
    for (const auto& [key, value] : object.items()) set(QString::fromStdString(key), value);
}

SourceEventArgs& SourceEventArgs::set(const QString& key, Value value) {
    for (auto& entry : _entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return *this;
        }
    }
    _entries.append({key, std::move(value)});
    return *this;
}

// The pointer leads into the entry list, so use it before the next set, which may move or
// overwrite the entry.
const SourceEventArgs::Value* SourceEventArgs::find(const QString& key) const {
    for (const auto& entry : _entries) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

std::optional<Json> SourceEventArgs::json(const QString& key) const {
    const Value* v = find(key);
    // A stored JSON null comes back as a Json null; none means a missing key or another kind.
    if (const auto* json = v ? std::get_if<Json>(v) : nullptr) return *json;
    return std::nullopt;
}

ItemPtr SourceEventArgs::item(const QString& key) const {
    const Value* v = find(key);
    if (const auto* item = v ? std::get_if<ItemPtr>(v) : nullptr) return *item;
    return nullptr;
}

ItemList SourceEventArgs::itemlist(const QString& key) const {
    const Value* v = find(key);
    if (const auto* list = v ? std::get_if<ItemList>(v) : nullptr) return *list;
    return {};
}

Json SourceEventArgs::toJson() const {
    Json json = Json::object();
    for (const auto& [key, value] : _entries) {
        Json& slot = json[key.toStdString()];
        if (const auto* plain = std::get_if<Json>(&value)) {
            slot = *plain;
        } else if (const auto* item = std::get_if<ItemPtr>(&value)) {
            // A null item keeps its key and is written as null.
            slot = *item ? (*item)->toJson() : Json(nullptr);
        } else {
            slot = Json::array();
            for (const auto& listed : std::get<ItemList>(value)) slot.push_back(listed ? listed->toJson() : Json(nullptr));
        }
    }
    return json;
}
