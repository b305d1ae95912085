/*
 * Turns the page, section, header and button records into JSON, and finds or replaces the items of
 * a music page's sections. The toJson of each page kind opens with pageStart, adds its own keys if
 * it has them and closes with pageEnd. Nested records go through jsonOrNull, so a null pointer is
 * written as null and its key stays. Section lists may hold null pointers, and the lookups check
 * for them.
 */
#include "logic/PageDescr.h"

#include "logic/GroupItem.h"
#include "logic/Logger.h"

#include <atomic>

namespace {

Logger& logger() {
    // One logger per thread, built on that thread's first call.
    thread_local Logger instance(QStringLiteral("PageDescr: "));
    return instance;
}

// Atomic, so sections built on several threads at once still draw different ids.
std::atomic<int> lastSectionId{0};

template <class T> Json jsonOrNull(const std::shared_ptr<T>& record) { return record ? record->toJson() : Json(nullptr); }

Json pageStart(const PageDescr& page) {
    Json json = Json::object();
    json["type"] = enumName(page.type()).toStdString();
    json["title"] = page.title.toStdString();
    return json;
}

void pageEnd(const PageDescr& page, Json& json) {
    json["attrs"] = page.attrs;
    json["props"] = page.props;
}

} // namespace

Json ActionBtnDescr::toJson() const {
    Json json = Json::object();
    json["text"] = text.toStdString();
    json["iconName"] = icon ? Json(enumName(*icon).toStdString()) : Json(nullptr);
    return json;
}

Json SectionHeaderDescr::toJson() const {
    Json json = Json::object();
    json["title"] = itemjson::text(title);
    json["subtitle"] = itemjson::text(subtitle);
    json["actionBtnDescr"] = jsonOrNull(actionBtnDescr);
    return json;
}

Json PageHeaderDescr::toJson() const {
    Json json = Json::object();
    json["title"] = title.toStdString();
    json["subtitle"] = itemjson::text(subtitle);
    // Tells only that a picture is there; its bytes stay out of the JSON.
    json["hasPicture"] = picture.has_value();
    json["actionBtnDescr"] = jsonOrNull(actionBtnDescr);
    return json;
}

SectionDescr::SectionDescr(int rowsCount, ItemList itemlist)
    : itemlist(std::move(itemlist)), rowsCount(rowsCount), id(++lastSectionId) {}

ListType SectionDescr::listType() const {
    // The first item decides for the whole list. A null first item makes the cast give null, so
    // the section counts as tracks.
    const bool groups = !itemlist.isEmpty() && dynamic_cast<const GroupItem*>(itemlist.first().get());
    return groups ? ListType::grouplist : ListType::tracklist;
}

Json SectionDescr::toJson() const {
    Json items = Json::array();
    for (const auto& item : itemlist) items.push_back(jsonOrNull(item));
    Json json = Json::object();
    json["header"] = jsonOrNull(header);
    json["listType"] = enumName(listType()).toStdString();
    json["itemlist"] = std::move(items);
    json["isBigTile"] = isBigTile;
    json["rowsCount"] = rowsCount;
    json["index"] = index;
    json["props"] = props;
    return json;
}

MusicPageDescr::MusicPageDescr(QString title, QList<SectionDescrPtr> sectionlist)
    : PageDescr(std::move(title)), sectionlist(std::move(sectionlist)) {}

SectionDescrPtr MusicPageDescr::findSection(int id) const {
    for (const auto& section : sectionlist) {
        // Null entries are passed over, not taken for the end of the list.
        if (section && section->id == id) return section;
    }
    return nullptr;
}

void MusicPageDescr::setFirstItemlist(ItemList list) {
    // A null first section is treated like an empty page.
    if (sectionlist.isEmpty() || !sectionlist.first()) {
        logger().error(QStringLiteral("setFirstItemlist: the page \"") + title + QStringLiteral("\" has no section"));
        return;
    }
    // Changes the shared section itself: each holder sees the new items, and its id and header
    // stay.
    sectionlist.first()->itemlist = std::move(list);
}

ItemList MusicPageDescr::firstItemlistOrEmpty() const {
    if (sectionlist.isEmpty() || !sectionlist.first()) return {};
    return sectionlist.first()->itemlist;
}

Json MusicPageDescr::toJson() const {
    Json sections = Json::array();
    for (const auto& section : sectionlist) sections.push_back(jsonOrNull(section));
    Json json = pageStart(*this);
    json["sectionlist"] = std::move(sections);
    json["wrapper"] = jsonOrNull(wrapper);
    json["actionBtnDescr"] = jsonOrNull(actionBtnDescr);
    json["scrollPos"] = scrollPos;
    pageEnd(*this, json);
    return json;
}

QString MusicPageDescr::toString() const {
    // One arg call fills the four markers in a single pass, so a title containing "%2" is printed
    // as it is.
    return QStringLiteral("{ title: %1, type: %2, sectionlist.length: %3,\n    attrs: %4 }")
        .arg(title, enumToString(type()), QString::number(sectionlist.size()), jsonForLog(attrs));
}

ControlsPageDescr::ControlsPageDescr(Json controls, QString title)
    : PageDescr(std::move(title)), controls(std::move(controls)) {}

Json ControlsPageDescr::toJson() const {
    Json json = pageStart(*this);
    json["controls"] = controls;
    pageEnd(*this, json);
    return json;
}

Json WebViewPageDescr::toJson() const {
    Json json = pageStart(*this);
    pageEnd(*this, json);
    return json;
}
