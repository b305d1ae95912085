/*
 * Lets the user rename and reorder the playlist on a page and hands the result to the current
 * source. Attaching a page copies its title and first item list into the editor and resets all
 * flags; valid edits are written back into the page as they are made. Saving checks the name
 * again, asks whether another playlist has it, then sends the event in a coroutine that must cope
 * with the editor being destroyed or given another page while it waits.
 */
#include "view/PlaylistEditor.h"

#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/fs/FsPlaylist.h"
#include "logic/lang/Lang.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {
const QString favouritesTitle = QString::fromLatin1(FsPlaylist::favourites);

// Translated for display alone: the stored title stays as it is, and comparisons use the fixed
// one.
QString shownTitle(const QString& title) { return title == favouritesTitle ? lang().Favourites : title; }
} // namespace

PlaylistEditor::PlaylistEditor(Links links, QObject* parent) : QAbstractListModel(parent), _links(std::move(links)) {}

bool PlaylistEditor::isValidPlaylistName(const QString& name) {
    // Spelled out: Unicode \w would also take other scripts' digits and combining marks.
    static const QRegularExpression rule(u"^[\\p{L}A-Za-z0-9_\\- ]+$"_s);
    return rule.match(name).hasMatch();
}

// A page that is no editable playlist attaches as null, which leaves an empty editor.
void PlaylistEditor::attachCurrent() {
    const auto page = std::dynamic_pointer_cast<MusicPageDescr>(_links.currentPage ? _links.currentPage() : nullptr);
    attach(page && page->isModifyPlaylist ? page : nullptr);
}

void PlaylistEditor::attach(MusicPageDescrPtr page) {
    // The same page again (its view was rebuilt) keeps the edits and a Save under way.
    if (page && page == _page) return;
    beginResetModel();
    // The member is set before the fields below, which are all read from it, and the whole swap
    // sits inside the model reset so that views drop their old rows.
    _page = std::move(page);
    // A page without a header or sections (a plugin may send one) edits an empty name and list.
    _originalName = _page && _page->wrapper ? _page->wrapper->title : QString();
    _name = _originalName;
    _playlist = Playlist{_name, _page ? _page->firstItemlistOrEmpty() : ItemList{}};
    _isValid = true;
    _isTaken = false;
    _saveFailed = false;
    _isSaving = false;
    endResetModel();
    Q_EMIT changed();
}

bool PlaylistEditor::isFavourites() const { return _originalName == favouritesTitle; }

// The order matters: a kept name must still pass the character rule but skips the file name check,
// so a playlist can be saved under the name it already has.
std::optional<QString> PlaylistEditor::_refusal() const {
    if (!isValidPlaylistName(_name)) return lang().phrase__only_allowed;
    // Keeping the name the playlist has is no rename.
    if (_name == _originalName) return std::nullopt;
    return FsPlaylist::nameRefusal(_name);
}

QString PlaylistEditor::errorText() const {
    if (const std::optional<QString> refusal = _refusal()) return *refusal;
    if (_isTaken) return Lang::fill(lang().phrase__file_already_exists, _name);
    if (_saveFailed) return lang().File_system_error;
    return {};
}

// While the name is invalid, the page header and the playlist keep the last valid title. The
// signal goes out even when the validity stays the same, since the name or the error text may have
// changed.
void PlaylistEditor::_setValid(bool valid) {
    if (valid) {
        if (_page && _page->wrapper) _page->wrapper->title = _name;
        _playlist.title = _name;
    }
    _isValid = valid;
    Q_EMIT changed();
}

void PlaylistEditor::setName(const QString& text) {
    if (text == _name) return;
    _logger.view(u"change: "_s + text);
    _name = text;
    _isTaken = false;
    _saveFailed = false;
    _setValid(!_refusal());
}

void PlaylistEditor::moveItem(int from, int to) {
    const int count = int(_playlist.itemlist.size());
    // The target counts positions between rows, so dropping a row just before or just after itself
    // moves nothing; beginMoveRows refuses such a move too.
    if (from < 0 || from >= count || to < 0 || to > count || to == from || to == from + 1) return;
    _logger.view(u"on playlist item reoreder"_s);
    beginMoveRows({}, from, from, {}, to);
    // The model's target is counted with the row still in place, the playlist's with it taken out.
    // With from 1 and to 4 the row ends at index 3, so 3 is passed; moving up needs no correction.
    _playlist.moveItem(from, from < to ? to - 1 : to);
    endMoveRows();
    if (_page && !_page->sectionlist.isEmpty()) _page->setFirstItemlist(_playlist.itemlist);
}

void PlaylistEditor::save() {
    if (_isSaving) return;
    _logger.view(u"on save"_s);
    _setValid(!_refusal());
    if (!_isValid) return;
    // The source would refuse a rename onto another playlist and close the editor: the edits
    // would be lost without a word.
    if (_name != _originalName && _links.isPlaylistTaken && _links.isPlaylistTaken(_name)) {
        _isTaken = true;
        Q_EMIT changed();
        return;
    }
    SourceEventArgs data;
    data.set(u"title"_s, Json(_name.toStdString()));
    data.set(u"itemlist"_s, _playlist.itemlist);
    // Set before the task starts, so that a second press during the sending finds it.
    _isSaving = true;
    startWithoutWaiting(_send(_links.currentSourceId(), std::move(data)), u"ModifyPlaylistEnd"_s, _logger);
}

QCoro::Task<> PlaylistEditor::_send(QString sourceId, SourceEventArgs data) {
    // The editor can be destroyed during the wait, so no member may be touched afterwards until
    // this pointer is checked.
    const QPointer<PlaylistEditor> self(this);
    const MusicPageDescrPtr page = _page;
    bool failed = false;
    try {
        auto sending = _links.triggerSourceEvent(sourceId, SourceEvent::ModifyPlaylistEnd, std::move(data));
        co_await std::move(sending);
    } catch (...) {
        failed = true;
        if (self) _logger.error(u"ModifyPlaylistEnd failed: "_s + exceptionText(std::current_exception()));
    }
    // Still the same editor (the source kept it open): Save works again, and a failure shows.
    if (!self || _page != page) co_return;
    // Reached just for the page that was sent; for another page, attach has already cleared the
    // flag, and a Save of that page must not be disturbed.
    _isSaving = false;
    if (failed) {
        _saveFailed = true;
        Q_EMIT changed();
    }
}

int PlaylistEditor::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_playlist.itemlist.size());
}

QVariant PlaylistEditor::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _playlist.itemlist.size()) return {};
    const ItemPtr& item = _playlist.itemlist.at(index.row());
    if (!item) return {};
    switch (role) {
    case TitleRole: return shownTitle(item->title());
    case SubtitleRole: return item->subtitle().value_or(QString());
    case PictureRole: return _links.pictureOf ? _links.pictureOf(*item) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> PlaylistEditor::roleNames() const {
    return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}, {PictureRole, "picture"}};
}
