/*
 * Finds plugins on disk and turns each info.json into a PluginInfo. A directory scan goes folder
 * by folder through readPluginInfo, which loads the bytes and hands them to parsePluginInfo; there
 * an InfoReader checks the keys it is asked for and throws at the first broken rule. The exception
 * stops at readPluginInfo, which logs it and returns null, so one bad folder does not end the
 * scan. Version texts go through one shared splitter, both for the check while reading and for the
 * later comparison of two versions.
 */
#include "logic/plugins/PluginInfo.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace PluginPermissionsNames {
PluginPermissions fromString(const QString& name) {
    if (name == QLatin1String("net")) return PluginPermissions::net;
    if (name == QLatin1String("read")) return PluginPermissions::read;
    if (name == QLatin1String("write")) return PluginPermissions::write;
    throw AppException(QStringLiteral("Wrong name \"%1\"").arg(name));
}

QString name(PluginPermissions permission) {
    switch (permission) {
    case PluginPermissions::net: return QStringLiteral("net");
    case PluginPermissions::read: return QStringLiteral("read");
    case PluginPermissions::write: return QStringLiteral("write");
    }
    // Reached only by a value outside the three enumerators; it gives an empty name.
    return {};
}
} // namespace PluginPermissionsNames

namespace {
std::vector<qint64> versionParts(const QString& version) {
    std::vector<qint64> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        // Eighteen digits fit a qint64, whose largest value has nineteen, so toLongLong cannot
        // overflow. The bound on the code unit keeps out digits of other scripts, which isDigit
        // accepts. An empty part, as in "1..2" or in an empty text, fails too.
        const bool digits = !part.isEmpty() && part.size() <= 18 &&
                            std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        if (!digits) throw AppException(QStringLiteral("Invalid version part \"%1\" in \"%2\"").arg(part, version));
        parts.push_back(part.toLongLong());
    }
    return parts;
}

// Three decimal integers joined by dots.
bool isVersionText(const QString& version) {
    try {
        return versionParts(version).size() == 3;
    } catch (const AppException&) {
        return false;
    }
}

// The reading rules of info.json: a key that breaks its rule fails the whole file.
class InfoReader {
public:
    // The reader keeps its own copy of the JSON, since parsePluginInfo hands it a temporary.
    explicit InfoReader(const Json& json) : _json(json) {
        if (!json.is_object()) throw AppException(QStringLiteral("info.json does not hold an object"));
    }

    QString text(const char* key) const {
        const Json* value = find(key);
        if (!value || !value->is_string()) throw bad(key, "a text");
        return QString::fromStdString(value->get<std::string>());
    }
    QString version(const char* key) const {
        QString value = text(key);
        if (!isVersionText(value)) throw bad(key, "a text of the form major.minor.patch");
        return value;
    }
    // Missing and null count as not given; a value of another type still throws.
    std::optional<QString> optionalText(const char* key) const {
        const Json* value = find(key);
        if (!value || value->is_null()) return std::nullopt;
        if (!value->is_string()) throw bad(key, "a text");
        return QString::fromStdString(value->get<std::string>());
    }
    // With `required` false a missing or null key gives an empty list. An empty list in the file
    // is accepted either way, and one entry that is not a text fails the whole key.
    QStringList texts(const char* key, bool required) const {
        const Json* value = find(key);
        if (!value || value->is_null()) {
            if (required) throw bad(key, "a list of texts");
            return {};
        }
        if (!value->is_array()) throw bad(key, "a list of texts");
        QStringList list;
        for (const Json& entry : *value) {
            if (!entry.is_string()) throw bad(key, "a list of texts");
            list.append(QString::fromStdString(entry.get<std::string>()));
        }
        return list;
    }
    // Checks that each language code leads to a map; what those inner maps hold is not looked at.
    Json langs() const {
        const Json* value = find("langs");
        if (!value || value->is_null()) return nullptr;
        if (!value->is_object()) throw bad("langs", "a map of language codes");
        for (const auto& [code, titles] : value->items())
            if (!titles.is_object()) throw bad("langs", "a map of language codes to maps");
        return *value;
    }

private:
    // Gives a pointer into _json, valid as long as the reader lives. Null means the key is absent,
    // while a key set to null gives a pointer to a null value, so callers test for both.
    const Json* find(const char* key) const {
        const auto found = _json.find(key);
        return found == _json.end() ? nullptr : &*found;
    }
    static AppException bad(const char* key, const char* what) {
        return AppException(QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(what)));
    }

    const Json _json;
};

} // namespace

PluginInfoPtr parsePluginInfo(const QByteArray& bytes, const QString& folder) {
    const InfoReader reader(parseJson(bytes));
    auto info = std::make_shared<PluginInfo>();
    info->type = reader.text("type");
    info->options = reader.texts("options", false);
    info->title = reader.text("title");
    info->longtitle = reader.optionalText("longtitle");
    // Read for the check alone: a "descr" of the wrong type fails the file, though its text is not
    // kept. The same goes for "minimum_app_version" below, which must also be present.
    reader.optionalText("descr");
    info->version = reader.version("version");
    reader.text("minimum_app_version");
    // The key must be present, but an empty list is valid. An unknown name throws from fromString
    // and fails the whole file.
    for (const QString& name : reader.texts("permissions", true))
        info->permissions.push_back(PluginPermissionsNames::fromString(name));
    info->langs = reader.langs();
    info->path = folder;
    // The last path segment becomes the id: "plugins/installed/foo" gives "foo". A folder text
    // ending in a slash would give an empty id.
    info->id = QFileInfo(folder).fileName();
    return info;
}

// Compared as numbers, not as text: "1.10.0" against "1.9.3" stops at the second part, 10 > 9, and
// gives 1. Both texts are split in full beforehand, so a bad fourth part throws although it takes
// no part in the comparison.
int PluginInfo::versionsCompareTo(const QString& other) const {
    const std::vector<qint64> mine = versionParts(version);
    const std::vector<qint64> theirs = versionParts(other);
    for (size_t i = 0; i < 3; ++i) {
        // A missing part matters only when it is reached: "1.2.3" against "1.3" is settled at 2 <
        // 3, whereas against "1.2" it throws.
        if (i >= mine.size() || i >= theirs.size())
            throw AppException(QStringLiteral("Cannot compare the versions \"%1\" and \"%2\"").arg(version, other));
        if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
    }
    return 0;
}

bool ensurePluginDirectoriesCreated(const QString& base) {
    for (const char* sub : {"/archives", "/installed"}) {
        const QString path = base + QLatin1String(sub);
        // mkpath also succeeds for a folder that already exists, so repeated calls change nothing.
        if (!QDir().mkpath(path)) {
            gLogger().error(QStringLiteral("Error while creatind plugins' directories: cannot create ") + path);
            return false;
        }
    }
    return true;
}

PluginInfoPtr readPluginInfo(const QString& folder) {
    const QString file = folder + QStringLiteral("/info.json");
    // A missing file gives null without a log line here; getInstalledPluginsFromDir logs the
    // folder whenever it gets null.
    if (!QFileInfo::exists(file)) return nullptr;
    try {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) throw AppException(in.errorString());
        return parsePluginInfo(in.readAll(), folder);
    } catch (...) {
        gLogger().error(QStringLiteral("Error while getting %1: %2").arg(file, exceptionText(std::current_exception())));
        return nullptr;
    }
}

PluginInfoList getInstalledPluginsFromDir(const QString& dir) {
    PluginInfoList plugins;
    const QFileInfoList folders = QDir(dir).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : folders) {
        // Built from `dir` as passed in, so a relative `dir` gives relative plugin paths.
        const QString folder = dir + QLatin1Char('/') + entry.fileName();
        if (!QFileInfo::exists(folder + QStringLiteral("/script.js"))) {
            gLogger().log(QStringLiteral("Invalid plugin (script.js): ") + folder, QStringLiteral("yellow"));
            continue;
        }
        if (auto info = readPluginInfo(folder))
            plugins.push_back(std::move(info));
        else
            gLogger().log(QStringLiteral("Invalid plugin info: ") + folder, QStringLiteral("yellow"));
    }
    // QString's operator< compares UTF-16 code units: "A" before "b", "B" before "a".
    std::stable_sort(plugins.begin(), plugins.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    return plugins;
}
