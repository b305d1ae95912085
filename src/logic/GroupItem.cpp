/*
 * Builds a group from a plugin's JSON and writes one back as JSON. The round trip is partial:
 * toJson tells only whether a cover exists, so a group read from its output has no picture.
 */
#include "logic/GroupItem.h"

#include "logic/utils.h"

GroupItem::GroupItem(Fields f)
    : Item(std::move(f.id), std::move(f.sourceId)),
      thumbnailUrl(std::move(f.thumbnailUrl)),
      props(std::move(f.props)),
      _title(std::move(f.title)),
      _subtitle(std::move(f.subtitle)),
      _picture(std::move(f.picture)),
      _lazyPicture(std::move(f.lazyPicture)) {}

GroupItemPtr GroupItem::fromJson(const Json& json, const QString& sourceId) {
    using namespace itemjson;
    const Json& o = object(json, "group");
    // Braced initialisers run in order, so a bad id throws before the title is looked at.
    return std::make_shared<GroupItem>(Fields{
        .id = requiredText(o, "id"),
        .title = requiredText(o, "title", maxShownTextLength),
        .subtitle = optionalText(o, "subtitle", maxShownTextLength),
        .thumbnailUrl = optionalText(o, "thumbnailUrl"),
        .props = optionalObject(o, "props"),
        .sourceId = sourceId,
    });
}

Json GroupItem::toJson() const {
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["title"] = _title.toStdString();
    json["subtitle"] = itemjson::text(_subtitle);
    json["thumbnailUrl"] = itemjson::text(thumbnailUrl);
    // A cover still in a track's file counts without being read, so this costs no file access.
    json["hasPicture"] = _picture.has_value() || _lazyPicture != nullptr;
    json["props"] = props;
    return json;
}

QString GroupItem::toString() const { return QStringLiteral("GroupItem: ") + jsonText(toJson()); }
