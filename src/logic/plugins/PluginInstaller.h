#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <optional>

class PluginsClient;

// Bounds on what one plugin archive may unpack to.
struct ArchiveLimits {
    qint64 maxUnpackedBytes = 64 * 1024 * 1024;
    int maxEntries = 2000;
};

// Installs the plugin held in the zip archive at `zipPath` into `installedDir` and gives its id.
// The archive must hold exactly one top-level folder, named `expectedName` when one is given, with
// "script.js" and a valid "info.json" in it; every entry a relative path that stays inside that folder, a
// regular file or a folder (no links or devices), within `limits`. It is unpacked into a staging
// folder beside `installedDir` and moved into place whole; an installed plugin of the same id
// stays until the new folder is in place. Throws AppException with the reason on failure, leaving
// `installedDir` as it was.
QString installPluginArchive(const QString& zipPath, const QString& installedDir,
                             const std::optional<QString>& expectedName = std::nullopt, const ArchiveLimits& limits = {});
// The same on a worker thread.
QCoro::Task<QString> installPluginArchiveAsync(QString zipPath, QString installedDir,
                                               std::optional<QString> expectedName = std::nullopt,
                                               ArchiveLimits limits = {});

// A catalogue name that can stand as a file name: not empty, ".", "..", and without "/" or "\".
bool isPlainPluginName(const QString& name);

// What downloading and installing a catalogue plugin came to.
struct PluginInstallOutcome {
    int downloadCode = -1;                // PluginsClient::downloadPlugin's result; -1 for a refused name
    std::optional<QString> extractError;  // why unpacking failed, after a good download
    QString archivePath;                  // "<archivesDir>/<name>.zip"; it stays after an unpacking error
    QString pluginId;                     // the installed plugin's folder name, on success
    bool ok() const { return downloadCode == 0 && !extractError; }
};

// Downloads "<name>.zip" from the client's server into `archivesDir` and installs it into
// `installedDir`; the archive's folder must be named `name`. The download starts before this
// returns, so the client may be dropped afterwards.
QCoro::Task<PluginInstallOutcome> downloadPluginAndExtract(const PluginsClient& client, QString name,
                                                           QString archivesDir, QString installedDir);
