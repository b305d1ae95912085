#pragma once

#include "logic/Json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

enum class PluginInfoStatus { loading, loaded, errored };

// The rights a plugin's host functions grant, as its info.json declares them.
enum class PluginPermissions { net, read, write };

namespace PluginPermissionsNames {
// Throws AppException "Wrong name \"<name>\"" for a name that is not one of the three.
PluginPermissions fromString(const QString& name);
QString name(PluginPermissions permission);
} // namespace PluginPermissionsNames

// One plugin found in the installed-plugins folder: its info.json and where it stands.
struct PluginInfo {
    QString type;                          // "js:source", "js:lyrics", or another text that loads to nothing
    QStringList options;                   // "settings": the plugin has a settings page
    QString title;
    std::optional<QString> longtitle;
    QString version;                       // major.minor.patch, three decimal integers
    Json langs;                            // null, or language code to {"title", "longtitle"}
    std::vector<PluginPermissions> permissions;
    QString path;                          // the plugin's folder, as the folder listing gives it
    QString id;                            // the folder's name; also the plugin's name on the server
    bool isAsset = false;                  // false for every plugin found on disk
    std::optional<QString> newVersion;     // a newer version on the plugin server
    PluginInfoStatus status = PluginInfoStatus::loading;
    QString errorText;                     // why it is errored, as the Plugins page shows it; "" otherwise

    bool isSource() const { return type == QLatin1String("js:source"); }
    bool isLyrics() const { return type == QLatin1String("js:lyrics"); }
    // Negative, 0 or positive as this version is older than, equal to or newer than `other`.
    // Compares major, minor and patch as decimal integers; parts after the third are ignored.
    // Throws AppException when a part is not an integer or a part it reaches is missing.
    int versionsCompareTo(const QString& other) const;
};

using PluginInfoPtr = std::shared_ptr<PluginInfo>;
using PluginInfoList = std::vector<PluginInfoPtr>;

// Creates "<base>/archives" and "<base>/installed"; false (logged) when one cannot be made.
bool ensurePluginDirectoriesCreated(const QString& base);
// The plugins in the direct sub-folders of `dir`, sorted by id by UTF-16 code unit. A folder
// without "script.js" or without a valid "info.json" is logged and left out.
PluginInfoList getInstalledPluginsFromDir(const QString& dir);
// The plugin described by "<folder>/info.json"; none (logged) when it is missing or breaks a rule.
PluginInfoPtr readPluginInfo(const QString& folder);
// The plugin the info.json bytes describe for that folder; throws AppException with the rule broken.
PluginInfoPtr parsePluginInfo(const QByteArray& bytes, const QString& folder);
