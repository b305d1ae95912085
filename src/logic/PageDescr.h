#pragma once

#include "logic/Item.h"
#include "logic/enums.h"

#include <functional>
#include <memory>

// The records a music source describes its pages with; the screens render whatever the current
// page describes, and plugin scripts read the same records back as JSON. Every toJson writes all
// of its keys, a missing value as null.

// A button on a page or section header.
struct ActionBtnDescr {
    QString text; // "" for an icon-only button
    std::optional<IconName> icon;
    std::function<void()> callback; // run when the button is pressed; not written to JSON

    // "text", "iconName" (the icon's name or null).
    Json toJson() const;
};
using ActionBtnDescrPtr = std::shared_ptr<ActionBtnDescr>;

// The title row above a section.
struct SectionHeaderDescr {
    std::optional<QString> title;
    std::optional<QString> subtitle;
    ActionBtnDescrPtr actionBtnDescr;

    // "title", "subtitle", "actionBtnDescr".
    Json toJson() const;
};
using SectionHeaderDescrPtr = std::shared_ptr<SectionHeaderDescr>;

// The header drawn above a page's sections.
struct PageHeaderDescr {
    QString title;
    std::optional<QString> subtitle;
    std::optional<PictureTag> picture; // filled later when a plugin gives a thumbnail address
    ActionBtnDescrPtr actionBtnDescr;

    // A new header with the same four values (the same button object).
    std::shared_ptr<PageHeaderDescr> clone() const { return std::make_shared<PageHeaderDescr>(*this); }
    // "title", "subtitle", "hasPicture", "actionBtnDescr".
    Json toJson() const;
};
using PageHeaderDescrPtr = std::shared_ptr<PageHeaderDescr>;

// One section of a music page: a list of items, all tracks or all groups.
class SectionDescr {
public:
    explicit SectionDescr(int rowsCount, ItemList itemlist = {});

    SectionHeaderDescrPtr header;
    ItemList itemlist;
    bool isBigTile = false;
    // Rows of the section's horizontal grid; -1 in the first section makes the page a plain list.
    int rowsCount;
    Json props = Json::object();
    // Unique over the process: drawn from one counter incremented before each use, so every section
    // gets a larger id than all sections before it. Taps and findSection name a section by it.
    int id;
    // Position of the section in its page as a plugin gave it; -1 for sections built by the host.
    int index = -1;

    // "grouplist" when the first item is a group, else "tracklist" (also when empty).
    ListType listType() const;
    // "header", "listType", "itemlist", "isBigTile", "rowsCount", "index", "props".
    Json toJson() const;
};
using SectionDescrPtr = std::shared_ptr<SectionDescr>;

// A page of any kind.
class PageDescr {
public:
    virtual ~PageDescr() = default;

    virtual PageDescrType type() const = 0;
    virtual Json toJson() const = 0;

    QString title;
    // Attributes a plugin source applies when the page becomes current; an object or null.
    Json attrs = nullptr;
    // Free properties of the page's owner.
    Json props = Json::object();
    // Run by a plugin source when the page leaves its stack.
    std::function<void()> destruct;

protected:
    explicit PageDescr(QString title) : title(std::move(title)) {}
};
using PageDescrPtr = std::shared_ptr<PageDescr>;

// A page of sections.
class MusicPageDescr final : public PageDescr {
public:
    MusicPageDescr(QString title, QList<SectionDescrPtr> sectionlist);

    PageDescrType type() const override { return PageDescrType::music; }

    QList<SectionDescrPtr> sectionlist;
    PageHeaderDescrPtr wrapper;
    ActionBtnDescrPtr actionBtnDescr;
    // The page is the playlist editor: the view edits its first section instead of showing the sections.
    bool isModifyPlaylist = false;
    // Scroll offset in pixels, stored at the end of every scroll and restored when the page shows again.
    double scrollPos = 0.0;
    // Raised by the owning source to make the page view rebuild.
    int version = 0;

    // The first section with that id, or null.
    SectionDescrPtr findSection(int id) const;
    // Replaces the first section's items; a page without sections logs an error and stays as it is.
    void setFirstItemlist(ItemList list);
    // The first section's items, or an empty list.
    ItemList firstItemlistOrEmpty() const;

    // "type", "title", "sectionlist", "wrapper", "actionBtnDescr", "scrollPos", "attrs", "props".
    Json toJson() const override;
    // "{ title: <title>, type: PageDescrType.music, sectionlist.length: <n>,\n    attrs: <attrs> }".
    QString toString() const;
};
using MusicPageDescrPtr = std::shared_ptr<MusicPageDescr>;

// A plugin page of form controls.
class ControlsPageDescr final : public PageDescr {
public:
    ControlsPageDescr(Json controls, QString title);

    PageDescrType type() const override { return PageDescrType::controls; }

    // The control descriptions as the plugin gave them.
    Json controls;

    // "type", "title", "controls", "attrs", "props".
    Json toJson() const override;
};

// A page kind a plugin may describe and no screen renders; its address is not kept.
class WebViewPageDescr final : public PageDescr {
public:
    explicit WebViewPageDescr(QString title) : PageDescr(std::move(title)) {}

    PageDescrType type() const override { return PageDescrType::webView; }
    // "type", "title", "attrs", "props".
    Json toJson() const override;
};
