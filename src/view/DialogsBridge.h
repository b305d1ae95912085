#pragma once

#include "logic/Logger.h"

#include <QCoroTask>
#include <QObject>
#include <QQuickItem>
#include <QStringList>
#include <QVariantList>

class App;
class Pictures;

// What the window's dialogs need of the logic (singleton "Dialogs"): the key bindings held off
// while a dialog or a picker is open, the playlists to add to, the new-playlist question and the
// current track's picture.
class DialogsBridge : public QObject {
    Q_OBJECT
public:
    DialogsBridge(App& app, Pictures& pictures, QObject* parent = nullptr);

    // Deactivates the active key bindings, so keys meant for the dialog do not act behind it;
    // answers their names for enableBindings.
    Q_INVOKABLE QStringList disableBindings();
    Q_INVOKABLE void enableBindings(const QStringList& names);
    // A file or folder picker drawn inside the window was shown or hidden. While any is open the
    // keys go to the pickers alone: the key bindings are off, and Tab and the arrows move through
    // the picker. A picker that goes while it is open counts as closed.
    Q_INVOKABLE void pickerShown(QObject* picker, bool shown);
    // Every picker under `overlay` keeps its list on the keyboard across its changes of folder.
    Q_INVOKABLE static void keepPickerLists(QQuickItem* overlay);

    // Recently used playlists first, the favourites left out: [{name, picture}].
    Q_INVOKABLE QVariantList recentPlaylists();
    // Asks for a new playlist's name over the add-to-playlist route `routeId`; a usable name
    // answers that route, a refused one shows why and leaves it open.
    Q_INVOKABLE void askNewPlaylist(int routeId);
    QCoro::Task<> askNewPlaylistAsync(int routeId);

    // Opens the named dialog route over the window (one that answers nothing of interest).
    Q_INVOKABLE void open(const QString& component);

    // The picture of the track playing now; the logo without one.
    Q_INVOKABLE QString currentTrackPicture();

private:
    void _pickerClosed(QObject* picker);

    App& _app;
    Pictures& _pictures;
    // The pickers open now (by identity only: one may be going), and the bindings they hold off.
    QList<const QObject*> _openPickers;
    QStringList _pickerHeldBindings;
    Logger _logger{QStringLiteral("Dialogs: ")};
};
