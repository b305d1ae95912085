#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/network.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// The settings store over <appDir>/config.json: one flat JSON object read with a default at every
// call site and rewritten whole, compact and atomically on every change.
class Config {
public:
    static constexpr const char* buildStamp = "1.3.1 2026_09_23\u201320:12 prod";
    static constexpr const char* defaultPluginsServerUrl = "https://plugins.corvane.app/api";
    static constexpr int udpPort = 8085;

    Config() = default;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Fails with ProcessEndRequested when the process is asked to end before it is done: it gives
    // up in the middle of reading the file (inside one long value too) or of making the text of a
    // write, and begins no write after the request; a write under way completes.
    QCoro::Task<> init();

    // The stored value, or `orElse` when the key is absent; a stored null stays null.
    Json getProperty(const std::string& key, const Json& orElse = nullptr) const;
    // Typed read: a stored value of another type logs a warning and gives `orElse`.
    bool getBool(const std::string& key, bool orElse) const;
    std::optional<bool> getOptionalBool(const std::string& key) const;
    double getDouble(const std::string& key, double orElse) const;
    qint64 getInt(const std::string& key, qint64 orElse) const;
    QString getString(const std::string& key, const QString& orElse) const;
    std::optional<QString> getOptionalString(const std::string& key) const;
    QStringList getStringList(const std::string& key) const;

    bool saveProperty(const std::string& key, const Json& value);
    bool setDirsFromSourceDir(const QString& path);
    bool isMusicSourceDirValid() const;
    bool isCliDirValid() const;
    QCoro::Task<> updateIps();

    QStringList allIps() const;
    QStringList pluginsServerUrlList() const;
    qint64 pluginsServerUrlIdx() const;
    QStringList allPluginsServerUrlList() const;
    // Throws std::out_of_range when the stored index lies outside the list.
    QString pluginsServerUrl() const;

    QString configFilepath() const { return appDir + QStringLiteral("/config.json"); }
    QString keyMappingsFilepath() const { return appDir + QStringLiteral("/keyMappings.json"); }
    QString logFilepath() const { return appDir + QStringLiteral("/log.txt"); }
    QString cachedInfoFilepath() const { return appDir + QStringLiteral("/cached_file_info.json"); }
    QString pluginsArchivesDir() const { return appDir + QStringLiteral("/plugins/archives"); }
    // Requires the playlists folder.
    QString ignorePlaylistsIndexFilepath() const;

    QString toShortString() const;
    QString toString() const;
    // Why `init` refused the settings file, naming the file and the key it lacks; empty otherwise.
    QString invalidConfigNote() const;

    QList<NetworkInterface> networkInterfaces;
    QString deviceName;
    Json properties = Json::object();
    QStringList cliArgs;
    QString appDir;
    std::optional<QString> musicSourceDirectory;
    std::optional<QString> playlistsDirectory;
    std::optional<QString> cliSourceDirectory;
    std::optional<QString> cliPlaylistsDirectory;

private:
    void _initConfigMap();
    QString _getAppDir() const;
    // The file's text as UTF-8; none when it cannot be read.
    std::optional<QByteArray> _readFile();
    void _initDefaultConfigFile();
    bool _saveConfig();
    QCoro::Task<> _load();
    void _loadMusicSourceDir();
    void _handleVersionBuild();
    bool _setMusicSourceDir(const QString& path);
    QString _getPlaylistsDirFromSource(const QString& path) const;
    // Moves config.json aside (asidePath); `what` starts the log line.
    void _moveFileAside(const QString& what);
    template <class T> std::optional<T> _typed(const std::string& key, bool (Json::*test)() const noexcept) const;

    bool _isInitRunning = false;
    mutable Logger _logger{QStringLiteral("📑 Config: ")};
};

// The one settings object of the process.
Config& config();
