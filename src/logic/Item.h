#pragma once

#include "logic/Json.h"
#include "logic/Tags.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One entry of a list the user sees: a track (MusicItem) or a group (GroupItem). Items are shared by
// std::shared_ptr; "the same item" means the same object. They hold plain data only, so lists built
// on a worker can be copied to the interface thread.
class Item {
public:
    virtual ~Item() = default;

    // Identity of the item within its source.
    QString id;
    // Id of the Source the item belongs to.
    QString sourceId;

    // First line of the item's row.
    virtual QString title() const = 0;
    // Second line.
    virtual std::optional<QString> subtitle() const = 0;
    // Cover picture held in memory.
    virtual std::optional<PictureTag> picture() const = 0;
    virtual void setPicture(std::optional<PictureTag> picture) = 0;
    // The JSON form that plugin scripts see.
    virtual Json toJson() const = 0;

protected:
    Item(QString id, QString sourceId) : id(std::move(id)), sourceId(std::move(sourceId)) {}
    Item(const Item&) = default;
    Item& operator=(const Item&) = default;
};

using ItemPtr = std::shared_ptr<Item>;
using ItemList = QList<ItemPtr>;

// An item at its position in a list: what taps, selections and action menus pass around. Equal only
// to an entry with the same index and the very same item object, so one track at two positions
// makes two entries.
struct IndexedItem {
    int index = -1;
    ItemPtr item;

    bool operator==(const IndexedItem& other) const { return index == other.index && item == other.item; }
    // {"index": index, "item": the item's own JSON}.
    Json toJson() const;
};

size_t qHash(const IndexedItem& entry, size_t seed = 0) noexcept;

template <> struct std::hash<IndexedItem> {
    size_t operator()(const IndexedItem& entry) const noexcept { return qHash(entry); }
};

// Text of a JSON value for log lines; invalid UTF-8 is replaced, never thrown on.
QString jsonText(const Json& json);

// Reading and writing the JSON forms of the records; a value of the wrong kind throws AppException
// with a type error naming the key.
namespace itemjson {
Json text(const std::optional<QString>& value);
// The object itself; throws unless it is one.
const Json& object(const Json& json, const char* what);
// Text or null; absent is null. A title or subtitle passes a `maxLength` (cutText): what a screen
// shows of it.
std::optional<QString> optionalText(const Json& object, const char* key, qsizetype maxLength = -1);
QString requiredText(const Json& object, const char* key, qsizetype maxLength = -1);
// Object or null; absent is null.
Json optionalObject(const Json& object, const char* key);
[[noreturn]] void typeError(const char* key, const char* expected);
} // namespace itemjson
