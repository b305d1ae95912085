#pragma once

#include "logic/Logger.h"
#include "logic/UiHost.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppState;
class Completion;

// The window's side of UiHost: snack bars, full-window pages and one stack of modal routes
// (dialogs, sheets, menus) that the window's QML shows. A route is a QML component found by name;
// a dialog's task answers what the component answered, or nothing when it was dismissed or closed.
// Whatever is asked before the window is up is kept and shown once it is.
class WindowHost : public QObject, public UiHost {
    Q_OBJECT
    Q_PROPERTY(int snackBarDurationMs MEMBER snackBarDurationMs CONSTANT)
public:
    enum class RouteKind { dialog, sheet, menu, page };
    Q_ENUM(RouteKind)

    explicit WindowHost(QObject* parent = nullptr);
    ~WindowHost() override;

    // The state whose layout flag and player sheet the home page writes; set once by the root.
    void setAppState(AppState* appState) { _appState = appState; }
    // Run when the user dismisses the action list (back, a tap outside), and when it cannot be shown.
    std::function<void()> onActionsDismissed;
    // Where route components are looked up by name, first folder first.
    QStringList componentDirs{QStringLiteral(":/Corvane/view/qml/dialogs"), QStringLiteral(":/Corvane/view/qml/pages")};
    int snackBarDurationMs = 1500;

    // ---- UiHost
    bool hasWindow() const override { return _hasWindow; }
    void showSnackBar(const QString& text) override;
    void showActionsBottomSheet() override;
    void showActionsDialog() override;
    void showActionsContextMenu(QPointF position) override;
    QCoro::Task<std::optional<bool>> showConfirmDialog(QString heading, QString content, QString confirmLabel,
                                                       QString cancelLabel) override;
    void showAddToPlaylistDialog(DialogFuncs::AddToPlaylistArgs args) override;
    QCoro::Task<std::optional<QString>> showRenameFileDialog(QString proposedPath) override;
    QCoro::Task<std::optional<QString>> showTextDialog(QString title, QString hint, TextRefusal refusal = {}) override;
    void closeTopRoute() override;
    // The back action on a full-window page ends it; false when the top route is none.
    bool closeTopPage();
    QCoro::Task<std::optional<QString>> showPriorityDialog() override;
    void closePriorityDialog() override;

    // ---- Snack bars from logic code without a view
    Q_INVOKABLE void showSnackBarNoContext(const QString& text) { showSnackBar(text); }
    // A function that shows a text later, on this host, with the theme of that moment; one called
    // after the host went only logs the text.
    std::function<void(const QString&)> getSnackBarMessangerFunc();

    // ---- Pages (PageRouter::toPage): a full-window route, no transition.
    Q_INVOKABLE void toPage(const QString& component, const QVariantMap& props = {});

    // ---- Routes
    // Pushes a route of the named component; none (after a warning) when no such component exists.
    // A route with an `owner` (what opened it, inside one layout's tree) closes, answering
    // nothing, when the owner goes: as the layout's own popups do at a switch of layout.
    std::optional<int> pushRoute(const QString& component, RouteKind kind, const QVariantMap& props = {},
                                 bool dismissible = true, std::any payload = {}, QObject* owner = nullptr);
    // Waits for the route's answer; nothing when it was dismissed or closed.
    QCoro::Task<std::optional<QVariant>> waitForRoute(int id);
    int routeCount() const { return int(_routes.size()); }
    QStringList routeNames() const;
    // What the caller handed the route (the add-to-playlist arguments); empty for an unknown id.
    std::any routePayload(int id) const;

    // ---- Called by the window's QML
    // The first frame is drawn: what was kept is shown now.
    Q_INVOKABLE void windowReady();
    // The window goes: nothing is shown any more, open dialogs answer nothing.
    void windowGone();
    // The route's component answers and closes it.
    Q_INVOKABLE void answerRoute(int id, const QVariant& value);
    // Back or a tap outside: closes the route unless it is modal-only; the action list's dismissal
    // goes through onActionsDismissed.
    Q_INVOKABLE void dismissRoute(int id);
    // The add-to-playlist dialog's choice: runs its callback for an existing playlist or a new
    // one with the dialog's tracks, then closes the dialog.
    Q_INVOKABLE void answerAddToPlaylist(int id, const QString& playlistName, bool isNewPlaylist);
    // Why the text dialog cannot answer the text; empty when it can.
    Q_INVOKABLE QString textRefusal(int id, const QString& text) const;
    // The window could not show the route: it answers nothing.
    Q_INVOKABLE void dropRoute(int id) { _close(id, std::nullopt); }
    // Back or Escape on the window: dismisses the top route; false when there is none.
    Q_INVOKABLE bool dismissTopRoute();
    // Every layout pass of the home page. The wide layout has no player sheet: it is closed when
    // the layout becomes wide, or when it is open while wide, never on every resize step.
    Q_INVOKABLE void setLayout(bool wide);

    // ---- Folder choice
    // Opens the folder picker and loads the chosen folder as the music folder.
    Q_INVOKABLE void chooseMusicDir();
    QCoro::Task<> chooseMusicDirAsync();
    // Makes the folder the music folder and reloads the library; a failure shows a snack bar.
    QCoro::Task<> loadMusicDir(QString path);
    // The picker's answer: the folder, or nothing when it was cancelled.
    Q_INVOKABLE void folderPicked(const QUrl& folder);
    Q_INVOKABLE void folderPickerCanceled();

Q_SIGNALS:
    void snackBarRequested(const QString& text);
    void routePushed(int id, const QString& url, const QVariantMap& props, const QString& kind, bool dismissible);
    void routeClosed(int id);
    void folderPickerRequested();
    // The picker answered ("" when cancelled).
    void folderAnswered(bool chosen, const QString& path);

private:
    struct Route {
        int id = 0;
        QString component;
        QString url;
        QVariantMap props;
        RouteKind kind = RouteKind::dialog;
        bool dismissible = true;
        std::any payload;
        std::optional<QVariant> answer;
        std::shared_ptr<Completion> done;
        QMetaObject::Connection ownerGone;
    };
    using RoutePtr = std::shared_ptr<Route>;

    std::optional<QString> _componentUrl(const QString& name) const;
    RoutePtr _find(int id) const;
    // Removes the route, settles its task with `answer` and tells the window.
    void _close(int id, std::optional<QVariant> answer);
    void _pushActions(const QString& component, QVariantMap props);
    static bool _isActions(const Route& route);
    // Each dismissal request the action list refuses (false) and each actual close (true).
    void _logDidPop(const Route& route, bool popped);

    bool _hasWindow = false;
    // The open music-folder picker's answer (none when cancelled), settled once; its wait holds it.
    struct FolderPick {
        std::shared_ptr<Completion> done;
        std::optional<QString> path;
    };
    std::shared_ptr<FolderPick> _folderPick;
    void _settleFolderPick(std::optional<QString> path);
    AppState* _appState = nullptr; // outlives the host's use of it: the root drops the window first
    std::optional<bool> _lastWide;
    bool _sheetResetPending = false;
    QStringList _keptSnackBars;
    std::vector<RoutePtr> _routes;
    int _nextRouteId = 1;
    Logger _logger{QStringLiteral("🪟 WindowHost: ")};
};
