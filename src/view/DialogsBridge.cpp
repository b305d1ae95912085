/*
 * Connects the window's dialogs with the application root: bindings, playlists, playback and the
 * route host are reached through App, and pictures become addresses through Pictures. The open
 * pickers share one hold on the key bindings, taken when the first is shown and given back when
 * the last is hidden or destroyed. The new-playlist question runs as a coroutine that answers a
 * route opened before it.
 */
#include "view/DialogsBridge.h"

#include "logic/async.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/lang/Lang.h"
#include "logic/tapHandlers.h"
#include "states/PlaybackState.h"
#include "view/App.h"
#include "view/FocusTraversalGuard.h"
#include "view/PickerFocus.h"
#include "view/PictureProvider.h"
#include "view/WindowHost.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;

DialogsBridge::DialogsBridge(App& app, Pictures& pictures, QObject* parent)
    : QObject(parent), _app(app), _pictures(pictures) {}

QStringList DialogsBridge::disableBindings() { return _app.bindingsHandler().disable(); }

void DialogsBridge::enableBindings(const QStringList& names) { _app.bindingsHandler().enable(names); }

void DialogsBridge::pickerShown(QObject* picker, bool shown) {
    if (!picker) return;
    if (!shown) {
        disconnect(picker, &QObject::destroyed, this, nullptr);
        _pickerClosed(picker);
        return;
    }
    // A repeated report for the same picker must add nothing: removeOne takes out a single entry,
    // so a duplicate would keep the list from emptying and the bindings off.
    if (_openPickers.contains(picker)) return;
    _openPickers.append(picker);
    connect(picker, &QObject::destroyed, this, [this](QObject* gone) { _pickerClosed(gone); });
    // Only the first picker turns the bindings off; doing it again would overwrite the names held
    // for their return.
    if (_openPickers.size() > 1) return;
    _pickerHeldBindings = disableBindings();
    if (FocusTraversalGuard* guard = _app.focusGuard()) guard->setLettingKeysThrough(true);
}

void DialogsBridge::keepPickerLists(QQuickItem* overlay) {
    if (!overlay) return;
    for (QQuickItem* popup : overlay->childItems()) PickerFocus::keepListOnKeyboard(popup);
}

// Runs when a picker is hidden or destroyed, and only compares the pointer, since the object may
// be half gone. An unlisted picker changes nothing, and with two open the first to close leaves
// the hold in place.
void DialogsBridge::_pickerClosed(QObject* picker) {
    if (!_openPickers.removeOne(picker) || !_openPickers.isEmpty()) return;
    if (FocusTraversalGuard* guard = _app.focusGuard()) guard->setLettingKeysThrough(false);
    enableBindings(std::exchange(_pickerHeldBindings, {}));
}

QVariantList DialogsBridge::recentPlaylists() {
    QVariantList rows;
    const PlaylistHandler* handler = _app.fsSource().playlistHandler();
    if (!handler) return rows;
    for (const PlaylistNameWithPicture& playlist : handler->getRecentPlaylistsNamesWithPictures())
        rows << QVariantMap{{u"name"_s, playlist.name}, {u"picture"_s, _pictures.urlOf(playlist.picture)}};
    return rows;
}

void DialogsBridge::askNewPlaylist(int routeId) {
    startWithoutWaiting(askNewPlaylistAsync(routeId), u"askNewPlaylist"_s, _logger);
}

QCoro::Task<> DialogsBridge::askNewPlaylistAsync(int routeId) {
    const QPointer<DialogsBridge> self(this);
    const Lang& l = lang();
    auto asking = _app.host().showTextDialog(l.New_playlist, l.Name, _app.tapHandlers()->newPlaylistRefusalFunc());
    const std::optional<QString> name = co_await std::move(asking);
    // A cancelled question or an empty name ends here and leaves the add-to-playlist route waiting
    // for another choice.
    if (!self || !name || name->isEmpty()) co_return;
    // The folder may have changed while the question was open.
    if (const std::optional<QString> refusal = self->_app.tapHandlers()->newPlaylistRefusal(*name)) {
        self->_app.host().showSnackBar(*refusal);
        co_return;
    }
    // Does nothing when the dialog was closed meanwhile.
    self->_app.host().answerAddToPlaylist(routeId, *name, true);
}

void DialogsBridge::open(const QString& component) {
    _app.host().pushRoute(component, WindowHost::RouteKind::dialog);
}

QString DialogsBridge::currentTrackPicture() {
    const MusicItemPtr track = _app.playbackState()->playback().getCurrentMusicItem();
    return track ? _pictures.urlOf(track.get()) : _pictures.logo();
}
