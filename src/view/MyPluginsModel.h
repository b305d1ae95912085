#pragma once

#include "logic/Logger.h"
#include "logic/plugins/PluginInfo.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QMultiHash>
#include <QUrl>

#include <functional>

class App;
class AppState;
class Config;
class PluginManager;

// The installed plugins as the first tab of the Plugins page lists them, with each entry's
// actions: update from the plugin server, settings, reload and delete; and the installation of a
// picked zip file. A running action ignores further presses of the same entry, save a delete during
// a reload: deleting ends a load that hangs, as it does during the first load. It also keeps the
// open settings page on a live source: while its plugin loads again the page waits, and when no
// source comes back the page closes.
class MyPluginsModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY busyChanged)
    // The first tab shows the open plugin's settings page instead of the list.
    Q_PROPERTY(bool isSettingsOpen READ isSettingsOpen NOTIFY settingsOpenChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        IsErroredRole,
        NewVersionRole,
        HasSettingsRole,
        IsBusyRole,
        ErrorTextRole,  // why it is errored; "" otherwise
        CanDeleteRole,  // no action runs on the entry but a reload
    };

    MyPluginsModel(App& app, Config& config, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool isInstalling() const { return _isInstalling; }
    bool isSettingsOpen() const { return _isSettingsOpen; }
    // Switches the Plugins page to the catalogue tab.
    Q_INVOKABLE void toCatalogue();

    // The title shown for the plugin in the language `code`: a long title before a title, the
    // language's own before the plugin's.
    static QString title(const PluginInfo& info, const QString& code);
    // Deletes the plugin folder at `path`, which must lie directly in `installedDir`; a link is
    // removed as a link, its target untouched. False (logged) when refused or failed.
    static bool deletePlugin(const QString& path, const QString& installedDir);

    Q_INVOKABLE void logPicking() { _logger.view(QStringLiteral("Picking")); }
    Q_INVOKABLE void logPickCanceled() { _logger.view(QStringLiteral("Canceled choosing zip")); }
    Q_INVOKABLE void installFromZip(const QUrl& file);
    Q_INVOKABLE void update(const QString& id);
    Q_INVOKABLE void openSettings(const QString& id);
    Q_INVOKABLE void reload(const QString& id);
    Q_INVOKABLE void remove(const QString& id);

    QCoro::Task<> installFromZipAsync(QString path);
    QCoro::Task<> updateAsync(QString id);
    QCoro::Task<> openSettingsAsync(QString id);
    QCoro::Task<> reloadAsync(QString id);
    QCoro::Task<> removeAsync(QString id);

    // The success message, then the installed plugin loads (again).
    void onSuccessfulPluginInstall(const QString& pluginId);
    std::function<void(const QString&)> _snackBar();

Q_SIGNALS:
    void countChanged();
    void busyChanged();
    void settingsOpenChanged();

private:
    void _sync();
    void _guardSettingsPage();
    PluginInfoPtr _info(const QString& id) const;
    // Marks the entry busy with `what` for the task's run; false when it already runs an action
    // (for a delete: one other than a reload).
    bool _start(const QString& id, const std::function<QCoro::Task<>()>& makeTask, const QString& what);
    bool _canDelete(const QString& id) const;
    void _setBusy(const QString& id, const QString& what, bool busy);
    void _showSnackBar(const QString& text);
    QString _installedDir() const;

    App& _app;
    Config& _config;
    AppState& _appState;
    PluginManager& _plugins;
    Logger _logger{QStringLiteral("MyPlugins: ")};
    PluginInfoList _rows;
    QMultiHash<QString, QString> _busy;  // entry -> the actions running on it
    bool _isInstalling = false;
    bool _isSettingsOpen = false;
};
