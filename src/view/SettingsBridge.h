#pragma once

#include "logic/Logger.h"
#include "view/LogTailModel.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class AppState;
class AppearanceState;
class Config;
class WebFileCache;
class WindowHost;

// What the Settings page shows and does (singleton "SettingsPage"): the sub-page, the switches as
// the settings file holds them, the language, clearing the caches, the log copies, the log view,
// the settings summary, the build stamp and the licences.
class SettingsBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currPage READ currPage NOTIFY changed)
    Q_PROPERTY(QString musicDir READ musicDir NOTIFY changed)
    // Key to the value each switch shows.
    Q_PROPERTY(QVariantMap switches READ switches NOTIFY changed)
    Q_PROPERTY(bool isClearing READ isClearing NOTIFY changed)
    Q_PROPERTY(QString configText READ configText NOTIFY changed)
    Q_PROPERTY(QString buildStamp READ buildStamp CONSTANT)
    Q_PROPERTY(QString homeUrl READ homeUrl CONSTANT)
    Q_PROPERTY(QString repoUrl READ repoUrl CONSTANT)
    Q_PROPERTY(QObject* logLines READ logLines CONSTANT)

public:
    static constexpr int logViewLines = 500;
    static constexpr qint64 logViewMaxBytes = 1024 * 1024;

    SettingsBridge(Config& config, AppState& appState, AppearanceState& appearance, WindowHost& host,
                   WebFileCache& pictureCache, QObject* parent = nullptr);

    QString currPage() const;
    // "Main", "KeyBindings" or "Log".
    Q_INVOKABLE void openSubPage(const QString& page);
    // "''" without a music folder.
    QString musicDir() const;
    QVariantMap switches() const;
    // The value a switch shows: file logging is on unless switched off, the rest off.
    bool switchValue(const QString& key) const;

    // The Main sub-page's plugin switches: saved as given; the switch moves only when written.
    Q_INVOKABLE bool setPluginSwitch(const QString& key, bool value);
    // The Log sub-page's switches: the stored value is toggled and the switch always moves.
    Q_INVOKABLE bool toggleSwitch(const QString& key, bool reported);
    Q_INVOKABLE void setLanguage(const QString& code);

    bool isClearing() const { return _clearing; }
    // Ignored while a clearing runs.
    Q_INVOKABLE void clearCache();
    QCoro::Task<> clearCacheAsync();

    Q_INVOKABLE void copyLogToClipboard();
    Q_INVOKABLE void copyLogToDownloads();
    // Where "Copy log to downloads" puts the copy; tests point it elsewhere.
    QString downloadsDir;

    QString configText() const;
    QString buildStamp() const;
    QString homeUrl() const;
    QString repoUrl() const;
    Q_INVOKABLE void openLicenses();
    // [{packages, text}] in the order they were registered.
    Q_INVOKABLE QVariantList licenses() const;

    // Reads the tail of the log file into the log view; shows nothing when it cannot be read.
    Q_INVOKABLE void loadLog();
    LogTailModel* logLines() { return &_logLines; }

Q_SIGNALS:
    void changed();
    // The web-file cache of pictures was emptied.
    void pictureCacheEmptied();

private:
    void _notifyLater();

    Config& _config;
    AppState& _appState;
    AppearanceState& _appearance;
    WindowHost& _host;
    WebFileCache& _pictureCache;
    bool _clearing = false;
    LogTailModel _logLines;
    Logger _logger{QStringLiteral("Settings: ")};
};
