/*
 * Turns list entries into JSON and hashes, and reads checked fields out of JSON objects. The field
 * readers look a key up, test its kind and leave through typeError on a mismatch, so the lines
 * after a test can rely on the type.
 */
#include "logic/Item.h"

#include "logic/Exception.h"
#include "logic/utils.h"

#include <QHashFunctions>

Json IndexedItem::toJson() const {
    Json json = Json::object();
    json["index"] = index;
    json["item"] = item ? item->toJson() : Json(nullptr);
    return json;
}

size_t qHash(const IndexedItem& entry, size_t seed) noexcept {
    // Hashes the item's address, not its content, to agree with operator==, which compares index
    // and pointer.
    return qHashMulti(seed, entry.index, static_cast<const void*>(entry.item.get()));
}

QString jsonText(const Json& json) {
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace itemjson {

Json text(const std::optional<QString>& value) { return value ? Json(value->toStdString()) : Json(nullptr); }

void typeError(const char* key, const char* expected) {
    // The two-argument arg() fills both places in one pass, so a key containing "%2" stays intact.
    throw AppException(QStringLiteral("Type error: \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

const Json& object(const Json& json, const char* what) {
    if (!json.is_object()) typeError(what, "an object");
    return json;
}

namespace {
QString textOf(const std::string& text, qsizetype maxLength) {
    if (maxLength < 0) return QString::fromStdString(text);
    // Decodes just the leading bytes utf8PrefixFor answers, then cutText applies the limit to the
    // decoded text.
    return cutText(QString::fromUtf8(text.data(), utf8PrefixFor(text.data(), qsizetype(text.size()), maxLength)), maxLength);
}
} // namespace

std::optional<QString> optionalText(const Json& object, const char* key, qsizetype maxLength) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) typeError(key, "text");
    return textOf(it->get_ref<const std::string&>(), maxLength);
}

QString requiredText(const Json& object, const char* key, qsizetype maxLength) {
    const auto it = object.find(key);
    // Null fails is_string(), so here it throws as an absent key does, unlike in optionalText.
    if (it == object.end() || !it->is_string()) typeError(key, "text");
    return textOf(it->get_ref<const std::string&>(), maxLength);
}

Json optionalObject(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_object()) typeError(key, "an object");
    // Returns a copy, which may outlive `object`.
    return *it;
}

} // namespace itemjson
