/*
 * Reads the settings page's values from the config and the two states on demand and writes changes
 * back through them. The properties that can change share one signal, which also fires whenever
 * either state changes, so a single change makes the page read them all again. Switches are stored
 * in two ways: one reports whether the write worked and restores the old value if not, the other
 * toggles the stored value whatever the write returns. Clearing the caches is guarded by a flag,
 * so a second request during a clearing is dropped. Log copies and the log view read the file anew
 * on each call.
 */
#include "view/SettingsBridge.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/FsSource.h"
#include "logic/utils_host.h"
#include "logic/webFileCache.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "view/WindowHost.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>

namespace {
// Membership here sends a key down the logger path of toggleSwitch, so each key needs a matching
// ending in loggerSwitch.
const char* const logSwitches[] = {"logging.isLogToFile", "logging.isLogDebug", "logging.isLogTrace", "logging.isLogView",
                                   "logging.isLogBuild"};
const char* const otherSwitches[] = {"isWatchPluginDirs", "isCheckCertificate", "isAutoLoadPluginHomePage",
                                     "isAutoCheckPluginUpdates"};

// Returns a reference to the logger's live flag, so assigning to it takes effect without a
// restart. A key that matches none of the endings gets the build flag; callers must therefore
// check isLogSwitch first.
bool& loggerSwitch(const QString& key) {
    if (key.endsWith(QLatin1String("isLogToFile"))) return Logger::isLogToFile();
    if (key.endsWith(QLatin1String("isLogDebug"))) return Logger::isLogDebug();
    if (key.endsWith(QLatin1String("isLogTrace"))) return Logger::isLogTrace();
    if (key.endsWith(QLatin1String("isLogView"))) return Logger::isLogView();
    return Logger::isLogBuild();
}

bool isLogSwitch(const QString& key) {
    return std::any_of(std::begin(logSwitches), std::end(logSwitches), [&](const char* k) { return key == QLatin1String(k); });
}
} // namespace

SettingsBridge::SettingsBridge(Config& config, AppState& appState, AppearanceState& appearance, WindowHost& host,
                               WebFileCache& pictureCache, QObject* parent)
    : QObject(parent), _config(config), _appState(appState), _appearance(appearance), _host(host),
      _pictureCache(pictureCache) {
    downloadsDir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    connect(&appState, &AppState::changed, this, &SettingsBridge::changed);
    connect(&appearance, &AppearanceState::changed, this, &SettingsBridge::changed);
}

QString SettingsBridge::currPage() const { return _appState.settings().page(); }

// Any name but the three known pages is ignored, and the page shown stays as it is.
void SettingsBridge::openSubPage(const QString& page) {
    if (page != Settings::mainPage && page != Settings::keyBindingsPage && page != Settings::logPage) return;
    _appState.settings().open(page);
    _appState.update();
}

// The two quotes stand in only for an unset folder; a folder stored as an empty string is returned
// empty.
QString SettingsBridge::musicDir() const { return _config.musicSourceDirectory.value_or(QStringLiteral("''")); }

bool SettingsBridge::switchValue(const QString& key) const {
    // The logger writes its file unless told otherwise, so an absent key is on.
    const bool absent = key == QLatin1String("logging.isLogToFile");
    return _config.getBool(key.toStdString(), absent);
}

// With none of the keys stored, the map holds true for file logging and false for the other eight.
QVariantMap SettingsBridge::switches() const {
    QVariantMap map;
    for (const char* key : logSwitches) map.insert(QLatin1String(key), switchValue(QLatin1String(key)));
    for (const char* key : otherSwitches) map.insert(QLatin1String(key), switchValue(QLatin1String(key)));
    return map;
}

// The return value tells the caller whether to move the switch. If true was stored and writing
// false fails, the config in memory goes back to true and the answer is false.
bool SettingsBridge::setPluginSwitch(const QString& key, bool value) {
    _logger.log(key + QStringLiteral(": ") + (value ? QStringLiteral("true") : QStringLiteral("false")));
    const std::string k = key.toStdString();
    // Taken before saving, and as an optional, because a key that was absent must be erased again
    // on failure: storing false instead would turn a default into an explicit setting.
    const std::optional<Json> before =
        _config.properties.contains(k) ? std::optional<Json>(_config.properties[k]) : std::nullopt;
    const bool written = _config.saveProperty(k, value);
    if (!written) {
        // The switch stays, so the setting in memory must say what it shows.
        if (before) _config.properties[k] = *before;
        else _config.properties.erase(k);
    }
    _notifyLater();
    return written;
}

// The new value is the opposite of the stored one; `reported` goes only into the log line. With
// true stored, the result is false even if the page reports true. A key that is neither a log
// switch nor one of the two named below changes nothing and returns false.
bool SettingsBridge::toggleSwitch(const QString& key, bool reported) {
    const bool next = !switchValue(key);
    if (isLogSwitch(key)) {
        gLogger().view(key + QStringLiteral(": ") + (reported ? QStringLiteral("true") : QStringLiteral("false")));
        _config.saveProperty(key.toStdString(), next);
        // The config alone would not reach the running logger, so its flag is set to the same
        // value here.
        loggerSwitch(key) = next;
        _notifyLater();
        return true;
    }
    if (key == QLatin1String("isWatchPluginDirs")) gLogger().view(QStringLiteral("toggle watch plugins dir switch"));
    else if (key == QLatin1String("isCheckCertificate")) gLogger().view(QStringLiteral("toggle check certificate switch"));
    else return false;
    _config.saveProperty(key.toStdString(), next);
    // Queued for the same reason as in _notifyLater: the caller gets its answer before the update
    // runs.
    QMetaObject::invokeMethod(&_appState, &AppState::update, Qt::QueuedConnection);
    return true;
}

void SettingsBridge::_notifyLater() {
    // The switch takes its new state from the answer first; the page is rebuilt after that.
    QMetaObject::invokeMethod(this, &SettingsBridge::changed, Qt::QueuedConnection);
}

void SettingsBridge::setLanguage(const QString& code) {
    gLogger().debug(QStringLiteral("lang: ") + code);
    _appearance.setLang(code);
}

void SettingsBridge::clearCache() {
    if (_clearing) return;
    startWithoutWaiting(clearCacheAsync(), QStringLiteral("clearCache"), _logger);
}

// Runs from start to end without suspending. The flag is raised before the first signal, so a
// listener that asks for another clearing from within it is turned away.
QCoro::Task<> SettingsBridge::clearCacheAsync() {
    if (_clearing) co_return;
    _clearing = true;
    Q_EMIT changed();
    const auto show = _host.getSnackBarMessangerFunc();
    // A tag cache that is not there is as cleared as one deleted now.
    const bool existed = QFileInfo::exists(_config.cachedInfoFilepath());
    // `existed` has to be read before this call, since a successful delete would make the file
    // look absent from the start. Only a file that was there and could not be deleted counts as a
    // failure.
    const bool deleted = _appState.fsSource().deleteCachedFilesInfoConfig() || !existed;
    // The pictures go even when the tag cache could not be deleted; the source is reloaded only
    // when it is gone.
    _pictureCache.emptyCache();
    Q_EMIT pictureCacheEmptied();
    if (deleted) startWithoutWaiting(_appState.reloadFsSource(), QStringLiteral("reloadFsSource"), _logger);
    show(deleted ? lang().Cache_cleared : lang().phrase__cache_errored);
    _clearing = false;
    Q_EMIT changed();
    co_return;
}

// On a failed read the clipboard keeps what it held, and the failure is only logged.
void SettingsBridge::copyLogToClipboard() {
    const FileRead log = readRegularFile(_config.logFilepath());
    if (!log.bytes) {
        _logger.error(QStringLiteral("Exception copying log file to clipboard: ") + log.failure);
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromUtf8(*log.bytes));
}

// Failures are thrown as AppException and end in the one error line below. A missing target folder
// is the exception: it gives a warning and is not created.
void SettingsBridge::copyLogToDownloads() {
    try {
        const QString source = Logger::logFilepath();
        if (source.isEmpty()) throw AppException(QStringLiteral("No log file"));
        const QDir folder(downloadsDir);
        if (!folder.exists()) {
            _logger.warn(QStringLiteral("No dir: ") + downloadsDir);
            return;
        }
        // The fixed English locale keeps the digits the same whatever the system language. The
        // pattern avoids colons, which Windows does not allow in file names, and goes down to
        // seconds, so two copies within one second share a name.
        static const QLocale en(QLocale::English);
        const QString name = QStringLiteral("ky_log_") + en.toString(QDateTime::currentDateTime(), QStringLiteral("yy-MM-dd_HH-mm-ss")) +
                             QStringLiteral(".txt");
        const QString target = folder.absolutePath() + u'/' + name;
        // Read as a regular file only: a FIFO in its place would hold the window.
        const FileRead log = readRegularFile(source);
        if (!log.bytes) throw AppException(log.failure);
        if (!writeToFileAsBytes(target, *log.bytes)) throw AppException(QStringLiteral("Could not write ") + target);
        _logger.log(QStringLiteral("Logfile Copied to: ") + target);
    } catch (const AppException& e) {
        _logger.error(QStringLiteral("Exception copying log file to downloads: ") + e.text());
    }
}

QString SettingsBridge::configText() const { return _config.toString(); }

// A stamp "V D–T M" gives "Version: V; Datetime: D-T; Mode: M". Missing parts come out empty,
// because value() returns an empty string past the end of the list.
QString SettingsBridge::buildStamp() const {
    // The stamp is "<version> <date>–<time> <mode>".
    const QStringList parts = QString::fromUtf8(Config::buildStamp).split(u' ');
    const QString version = parts.value(0);
    // The date and time are joined by an en dash (U+2013), which is shown as a plain hyphen.
    const QString datetime = QString(parts.value(1)).replace(QChar(0x2013), u'-');
    const QString mode = parts.value(2);
    return QStringLiteral("Build: \"Version: ") + version + QStringLiteral("; Datetime: ") + datetime +
           QStringLiteral("; Mode: ") + mode + QStringLiteral("\".");
}

QString SettingsBridge::homeUrl() const { return QStringLiteral(CORVANE_HOME_URL); }
QString SettingsBridge::repoUrl() const { return QStringLiteral(CORVANE_REPO_URL); }

void SettingsBridge::openLicenses() { _host.toPage(QStringLiteral("LicensesPage")); }

QVariantList SettingsBridge::licenses() const {
    QVariantList list;
    for (const LicenseEntry& entry : registeredLicenses())
        list.append(QVariantMap{{QStringLiteral("packages"), entry.packages.join(QStringLiteral(", "))},
                                {QStringLiteral("text"), entry.text}});
    return list;
}

// A failed read also empties the view, so lines from an earlier load do not pass for the current
// log.
void SettingsBridge::loadLog() {
    try {
        _logLines.setLines(readLogTail(Logger::logFilepath(), logViewLines, logViewMaxBytes));
    } catch (const std::exception& e) {
        // An AppException carries its message as a QString; for other exceptions what() is decoded
        // from UTF-8.
        const auto* app = dynamic_cast<const AppException*>(&e);
        _logger.exception(QStringLiteral("_LogText"), app ? app->text() : QString::fromUtf8(e.what()));
        _logLines.setLines({});
    }
}
