/*
 * Loads the settings at start-up, answers typed reads from memory and writes the whole JSON object
 * back on each change. init() first gets a usable object into properties, replacing a file it
 * cannot read or parse with defaults, and then derives the folders, build record, network
 * interfaces and device name from it. Getters look only at properties, while saveProperty changes
 * it and then goes through _saveConfig. While init() runs, that same save path gives up with
 * ProcessEndRequested once the process is asked to end, so the saves made during loading can throw
 * too.
 */
#include "logic/Config.h"

#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/getDeviceInfo.h"
#include "logic/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// With the default error handler dump() throws on a string that is not valid UTF-8; replacing the
// bad bytes lets such a value still be logged.
QString jsonText(const Json& value, int indent = -1) {
    return q(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}
} // namespace

Config& config() {
    static Config instance;
    return instance;
}

QCoro::Task<> Config::init() {
    _isInitRunning = true;
    // The guard lives in the coroutine's frame, so the flag stays set across the awaits in _load()
    // and is cleared on an exception as well.
    const auto initEnded = qScopeGuard([this] { _isInitRunning = false; });
    _initConfigMap();
    co_await _load();
    _logger.log(QStringLiteral("Config: ") + toShortString());
}

void Config::_initConfigMap() {
    appDir = _getAppDir();
    const QFileInfo file(configFilepath());
    // exists() follows links and is false for a dangling one. The link test keeps that case from
    // passing for a missing file, so it goes on to the read instead of being written over here.
    if (!file.exists() && !file.isSymLink()) _initDefaultConfigFile();
    const std::optional<QByteArray> text = _readFile();
    if (!text) _moveFileAside(QStringLiteral("Unreadable"));
    bool isObject = false;
    if (text) {
        try {
            // A huge file takes long to read: an end asked for meanwhile is not waited for.
            std::optional<Json> parsed = parseJsonUnless(*text, &isProcessEndRequested);
            if (!parsed) throw ProcessEndRequested{};
            if (parsed->is_object()) {
                properties = std::move(*parsed);
                isObject = true;
            }
        } catch (const std::exception&) {
        }
    }
    if (!isObject) {
        _logger.log(QStringLiteral("Warning: Wrong config json"));
        _logger.log(QStringLiteral("INFO: Trying reinit config"));
        // The defaults replace the file: keep what it held, even nothing, which tells of a lost write.
        if (text) _moveFileAside(QStringLiteral("Damaged"));
        _initDefaultConfigFile();
    }
    // Defaults carry this key, so only a parsed object without it fails here: {"build": "x"}
    // throws and its file stays as it was. A null value passes, since only the key's presence
    // counts.
    if (!properties.contains("musicSourceDir")) throw AppException(QStringLiteral("Exception: Invalid config"));
}

QString Config::invalidConfigNote() const {
    // Before init() has set appDir, properties is an empty object that lacks the key too; the
    // first test keeps that from being reported as a bad file.
    if (appDir.isEmpty() || properties.contains("musicSourceDir")) return {};
    return QStringLiteral("The settings file ") + configFilepath() + QStringLiteral(" has no \"musicSourceDir\" key");
}

QString Config::_getAppDir() const {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.local/share/Corvane");
    QDir().mkpath(dir);
    return removeTrailingSlash(QDir::cleanPath(dir));
}

std::optional<QByteArray> Config::_readFile() {
    // Opening a FIFO blocks until a writer comes, and a device may never end: read regular files only.
    FileRead read = readRegularFile(configFilepath());
    // Bytes that are no UTF-8 read as the text made of them, with replacement characters.
    if (read.bytes) return read.bytes->isValidUtf8() ? std::move(read.bytes) : QString::fromUtf8(*read.bytes).toUtf8();
    _logger.log(QStringLiteral("FileSystemException while reading config file"));
    if (read.isNotRegular) _logger.warn(configFilepath() + QStringLiteral(" is ") + read.failure + QStringLiteral(", not a regular file"));
    else _logger.warn(configFilepath() + QStringLiteral(": ") + read.failure);
    return std::nullopt;
}

// The file may still hold the user's settings: keep it under a dated name instead of losing it.
void Config::_moveFileAside(const QString& what) {
    const MovedAside moved = moveAside(configFilepath());
    if (moved.aside)
        _logger.warn(what + QStringLiteral(" config file moved to ") + *moved.aside);
    else
        _logger.error(what + QStringLiteral(" config file could not be moved aside (") + moved.failure + QLatin1Char(')'));
}

void Config::_initDefaultConfigFile() {
    _logger.log(QStringLiteral("INFO: Creating default config file"));
    // The empty value satisfies the key check in _initConfigMap, yet names no folder, so
    // _loadMusicSourceDir leaves the music directory unset.
    properties = Json::object({{"musicSourceDir", ""}});
    _saveConfig();
}

bool Config::_saveConfig() {
    // A large file takes long to write: once the process is asked to end, start-up begins no
    // further write (one under way completes, so the file stays whole).
    if (_isInitRunning && isProcessEndRequested()) throw ProcessEndRequested{};
    // Written as the dump's bytes: a round trip through UTF-16 doubles the time of a large file.
    // Start-up's dump gives up when asked meanwhile, before anything is written.
    std::optional<std::string> dumped = _isInitRunning ? dumpJsonUnless(properties, &isProcessEndRequested)
                                                       : properties.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!dumped) throw ProcessEndRequested{};
    const std::string& text = *dumped;
    // fromRawData does not copy: the array points into the dumped string, which has to stay alive
    // and unchanged until the write returns.
    const bool ok = writeToFileAsBytes(configFilepath(), QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    if (!ok) _logger.warn(QStringLiteral("WARN: Config file wasn't written"));
    return ok;
}

QCoro::Task<> Config::_load() {
    _loadMusicSourceDir();
    _handleVersionBuild();
    co_await updateIps();
    deviceName = co_await getDeviceName();
}

// A folder given on the command line goes only into the cli members and is never saved; the stored
// folder is loaded independently of it. A file argument stands for the folder that holds it, so
// /m/a/song.mp3 gives /m/a.
void Config::_loadMusicSourceDir() {
    QString chosen;
    if (!cliArgs.isEmpty()) {
        _logger.log(QStringLiteral("cliArgs isNotEmpty"));
        const QString arg = cliArgs.first();
        const QFileInfo info(arg);
        if (info.isDir())
            chosen = QDir::cleanPath(info.absoluteFilePath());
        else if (info.isFile())
            chosen = QDir::cleanPath(info.absolutePath());
        else
            _logger.warn(QStringLiteral("cliArgs: Directory/File \"") + arg + QStringLiteral("\" doesn't exist"));
    }
    if (!chosen.isEmpty()) {
        _logger.log(QStringLiteral("cli SOURCE_DIR=") + chosen);
        cliSourceDirectory = chosen;
        cliPlaylistsDirectory = _getPlaylistsDirFromSource(chosen);
    }

    const Json stored = properties.value("musicSourceDir", Json());
    const QString path = stored.is_string() ? q(stored.get<std::string>()) : QString();
    if (!stored.is_string()) _logger.warn(QStringLiteral("musicSourceDir is not a string: ") + jsonText(stored));
    if (isValidAbsolutePath(path) && QFileInfo(path).isDir()) {
        // This saves the property even when the path is unchanged, so a start with a valid folder
        // rewrites the settings file.
        setDirsFromSourceDir(removeTrailingSlash(path));
    } else {
        _logger.log(QStringLiteral("WARN: Downloads directory is null"));
        _logger.log(QStringLiteral("INFO: Asking to choose music directory"));
    }
}

void Config::_handleVersionBuild() {
    const std::optional<QString> build = getOptionalString("build");
    if (build == QString::fromUtf8(buildStamp)) return;
    // The old stamp is saved before the new one. If the process ends between the two writes, the
    // file still has the old build and the next start repeats the step; the other order would lose
    // it. On a first run there is no old stamp and only "build" is written.
    if (build) saveProperty("build_previous", build->toStdString());
    saveProperty("build", buildStamp);
}

bool Config::setDirsFromSourceDir(const QString& path) {
    // The result tells only whether the file was written: both directory members take the new path
    // even when the save fails.
    const bool saved = _setMusicSourceDir(path);
    playlistsDirectory = _getPlaylistsDirFromSource(path);
    return saved;
}

bool Config::_setMusicSourceDir(const QString& path) {
    musicSourceDirectory = path;
    return saveProperty("musicSourceDir", path.toStdString());
}

QString Config::_getPlaylistsDirFromSource(const QString& path) const {
    // Playlists live in the source folder itself, which is created here when missing. The result
    // of mkpath is not checked, so a returned path need not exist.
    QDir().mkpath(path);
    return path;
}

bool Config::isMusicSourceDirValid() const {
    // Looks at the disk on each call, so a folder that was removed or unmounted after loading
    // gives false while the member stays set.
    return musicSourceDirectory && QFileInfo(*musicSourceDirectory).isDir();
}

bool Config::isCliDirValid() const {
    return cliSourceDirectory && QFileInfo(*cliSourceDirectory).isDir();
}

QCoro::Task<> Config::updateIps() {
    try {
        networkInterfaces = co_await getAllIpV4Interfaces();
    } catch (...) {
        _logger.log(QStringLiteral("Network error"));
        networkInterfaces.clear();
    }
}

Json Config::getProperty(const std::string& key, const Json& orElse) const {
    const auto it = properties.find(key);
    return it == properties.end() ? orElse : *it;
}

// The caller pairs T with the test, and the test decides what converts: is_number lets getDouble
// read a stored 3 as 3.0, while is_number_integer makes getInt refuse 3.0 and fall back. A stored
// null fails each of the tests used here and is logged, unlike an absent key.
template <class T>
std::optional<T> Config::_typed(const std::string& key, bool (Json::*test)() const noexcept) const {
    const auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    if (!((*it).*test)()) {
        _logger.warn(QStringLiteral("Wrong type of ") + q(key) + QStringLiteral(" in config: ") + jsonText(*it));
        return std::nullopt;
    }
    return it->get<T>();
}

bool Config::getBool(const std::string& key, bool orElse) const {
    return _typed<bool>(key, &Json::is_boolean).value_or(orElse);
}
std::optional<bool> Config::getOptionalBool(const std::string& key) const {
    return _typed<bool>(key, &Json::is_boolean);
}
double Config::getDouble(const std::string& key, double orElse) const {
    return _typed<double>(key, &Json::is_number).value_or(orElse);
}
qint64 Config::getInt(const std::string& key, qint64 orElse) const {
    return _typed<qint64>(key, &Json::is_number_integer).value_or(orElse);
}
QString Config::getString(const std::string& key, const QString& orElse) const {
    return getOptionalString(key).value_or(orElse);
}
std::optional<QString> Config::getOptionalString(const std::string& key) const {
    const auto s = _typed<std::string>(key, &Json::is_string);
    return s ? std::optional<QString>(q(*s)) : std::nullopt;
}
QStringList Config::getStringList(const std::string& key) const {
    QStringList result;
    const auto it = properties.find(key);
    if (it == properties.end()) return result;
    if (!it->is_array()) {
        _logger.warn(QStringLiteral("Wrong type of ") + q(key) + QStringLiteral(" in config: ") + jsonText(*it));
        return result;
    }
    for (const Json& entry : *it) {
        // Skipping closes the gap: ["a", 5, "b"] reads as a, b, so "b" moves from position 2 to 1.
        // An index into the result, such as pluginsServerUrlIdx, counts the kept entries.
        if (entry.is_string())
            result.append(q(entry.get<std::string>()));
        else
            _logger.warn(QStringLiteral("Skipping a non-text entry of ") + q(key) + QStringLiteral(": ") + jsonText(entry));
    }
    return result;
}

bool Config::saveProperty(const std::string& key, const Json& value) {
    // Memory changes first and is not rolled back: after a false result, or an exception during
    // init(), the getters already give the new value though the file may hold the old one.
    properties[key] = value;
    return _saveConfig();
}

QStringList Config::allIps() const {
    QStringList ips = interfacesToStrings(networkInterfaces);
    // A negative comparison puts the first address ahead; the stable sort leaves equally ranked
    // ones in the order of the interfaces.
    std::stable_sort(ips.begin(), ips.end(), [](const QString& a, const QString& b) { return ips_192_168_first(a, b) < 0; });
    return ips;
}

QStringList Config::pluginsServerUrlList() const { return getStringList("pluginsServerUrlList"); }
qint64 Config::pluginsServerUrlIdx() const { return getInt("pluginsServerUrlIdx", 0); }

QStringList Config::allPluginsServerUrlList() const {
    // The built-in server takes index 0 and the stored ones follow from 1. With ["u"] stored,
    // index 1 means "u", and a missing index, read as 0, means the built-in one.
    return QStringList{QString::fromUtf8(defaultPluginsServerUrl)} + pluginsServerUrlList();
}

QString Config::pluginsServerUrl() const {
    const QStringList all = allPluginsServerUrlList();
    const qint64 idx = pluginsServerUrlIdx();
    // The index comes from an editable file, so it is checked before at(), which only asserts its
    // range. With one stored server the list has two entries, and both -1 and 2 throw.
    if (idx < 0 || idx >= all.size())
        throw std::out_of_range("pluginsServerUrlIdx " + std::to_string(idx) + " outside the server list");
    return all.at(idx);
}

QString Config::ignorePlaylistsIndexFilepath() const {
    if (!playlistsDirectory) throw AppException(QStringLiteral("Playlists directory is not set"));
    return *playlistsDirectory + QStringLiteral("/ignore_shared_playlists.json");
}

QString Config::toShortString() const {
    return QStringLiteral("\n[\n\tMusic source directory: ") + musicSourceDirectory.value_or(QStringLiteral("null")) +
           QStringLiteral("\n\tConfig filepath: ") + configFilepath() + QStringLiteral(".\n\tNetwork Interfaces: ") +
           interfacesToText(networkInterfaces) + QStringLiteral("\n\tUdp Port: ") + QString::number(udpPort) +
           QStringLiteral("\n\tPort: Device name: ") + deviceName + QStringLiteral("\n]");
}

QString Config::toString() const {
    QString s = toShortString();
    // Reopens the block by cutting the two characters toShortString ends with; a change to that
    // ending has to be matched here.
    s.chop(2); // "\n]"
    return s + QStringLiteral("\n\t\n\tConfig properties:\n\t") + jsonText(properties, 2) + QStringLiteral("\n]");
}
