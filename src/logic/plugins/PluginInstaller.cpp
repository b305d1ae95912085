/*
 * Downloads a plugin's zip archive, unpacks it under fixed rules and puts the result among the
 * installed plugins. The downloaded file goes to the installing step on a worker thread, which
 * unpacks into a temporary folder beside the installed one, checks script.js and info.json there,
 * and swaps the folder in by renames. Refusals travel as AppException up to the coroutine that
 * follows the download, which turns them into a text in the outcome. Only the swap runs under a
 * process-wide lock, so several archives can be unpacked at the same time.
 */
#include "logic/plugins/PluginInstaller.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/plugins/PluginInfo.h"
#include "logic/plugins/PluginsClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <mutex>

namespace {
// One logger per thread, so calls from different threads do not share an instance.
Logger& installerLogger() {
    thread_local Logger logger(QStringLiteral("PluginInstaller: "));
    return logger;
}

struct ArchiveCloser {
    // archive_read_free also closes an archive that is still open, so this covers each way out of
    // unpack, exceptions included.
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

AppException refused(const QString& entry, const QString& why) {
    return AppException(QStringLiteral("The archive entry \"%1\" is refused: %2").arg(entry, why));
}

QString archiveError(archive* a) {
    // libarchive may have no text for an error, and it owns the one it returns; fromUtf8 copies it
    // before the archive is freed.
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

QString entryName(archive_entry* entry) {
    // The UTF-8 form is null when the stored name cannot be converted; then the raw bytes are
    // decoded as a local file name. With neither, the empty text makes relativeSegments refuse the
    // entry.
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return QString::fromUtf8(utf8);
    const char* raw = archive_entry_pathname(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

// The entry's path relative to the staging folder, or a refusal: outside input must not steer it.
QStringList relativeSegments(const QString& name) {
    if (name.isEmpty()) throw refused(name, QStringLiteral("no name"));
    if (name.contains(QLatin1Char('\\'))) throw refused(name, QStringLiteral("a backslash in the path"));
    // Matches "C:/x" and also "C:x", which the test for a leading slash would let through.
    const bool drive = name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter();
    if (name.startsWith(QLatin1Char('/')) || drive) throw refused(name, QStringLiteral("an absolute path"));
    // cleanPath resolves "." and ".." within the text, so the test after it sees where the path
    // ends up: "foo/a/../script.js" becomes "foo/script.js" and passes, "foo/../../x" becomes
    // "../x" and is refused, and "foo/.." becomes "." and is refused.
    const QString clean = QDir::cleanPath(name);
    if (clean == QLatin1String(".") || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")) ||
        clean.startsWith(QLatin1Char('/')))
        throw refused(name, QStringLiteral("a path outside the plugin's folder"));
    return clean.split(QLatin1Char('/'));
}

// Good for one archive: the top-level name, the entry count and the byte count build up over the
// run and are not reset.
class Unpacker {
public:
    Unpacker(const QString& staging, const ArchiveLimits& limits) : _staging(staging), _limits(limits) {}

    // Unpacks the archive and gives its one top-level folder's name.
    QString unpack(const QString& zipPath) {
        ArchivePtr reader(archive_read_new());
        if (!reader) throw AppException(QStringLiteral("Cannot read archives"));
        archive_read_support_format_zip(reader.get());
        if (archive_read_open_filename(reader.get(), QFile::encodeName(zipPath).constData(), 64 * 1024) != ARCHIVE_OK)
            throw AppException(QStringLiteral("Cannot open the zip archive %1: %2").arg(zipPath, archiveError(reader.get())));
        archive_entry* entry = nullptr;
        int status;
        // A warning still leaves a usable entry, so it is unpacked like a good one. Other statuses
        // end the loop, and only ARCHIVE_EOF means that the archive was read to its end.
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN)
            unpackEntry(reader.get(), entry);
        if (status != ARCHIVE_EOF)
            throw AppException(QStringLiteral("The zip archive is damaged: ") + archiveError(reader.get()));
        if (_top.isEmpty()) throw AppException(QStringLiteral("The zip archive is empty"));
        return _top;
    }

private:
    void unpackEntry(archive* reader, archive_entry* entry) {
        const QString name = entryName(entry);
        // Folders count too, and the count comes before the other checks: with a limit of 2000 the
        // 2001st entry throws.
        if (++_entries > _limits.maxEntries)
            throw AppException(QStringLiteral("The zip archive holds more than %1 entries").arg(_limits.maxEntries));
        const auto type = archive_entry_filetype(entry);
        // Tested apart from the type, because a hard link can carry the type of a regular file.
        // Symbolic links and devices fail the type test on the next line.
        if (archive_entry_hardlink(entry)) throw refused(name, QStringLiteral("a hard link"));
        if (type != AE_IFREG && type != AE_IFDIR) throw refused(name, QStringLiteral("not a regular file or a folder"));
        const QStringList segments = relativeSegments(name);
        // The first entry sets the name that all later ones must share; unpack returns it as the
        // plugin's id.
        if (_top.isEmpty()) _top = segments.first();
        if (segments.first() != _top) throw refused(name, QStringLiteral("a second top-level entry beside \"%1\"").arg(_top));
        const QString target = _staging + QLatin1Char('/') + segments.join(QLatin1Char('/'));
        if (type == AE_IFDIR) {
            if (!QDir().mkpath(target)) throw refused(name, QStringLiteral("the folder cannot be made"));
            return;
        }
        // One segment is normal for a folder entry, which has returned by now; for a file it means
        // a place at the top of the archive.
        if (segments.size() == 1) throw refused(name, QStringLiteral("a file outside the plugin's folder"));
        // An early stop on the declared size, before this entry is written. With the default limit
        // of 67108864 bytes and 60000000 already unpacked, 7108864 remain, so an entry declaring
        // 8000000 is refused. Entries without a declared size are left to the count in writeFile.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > _limits.maxUnpackedBytes - _bytes)
            throw tooLarge();
        writeFile(reader, name, target);
    }

    void writeFile(archive* reader, const QString& name, const QString& target) {
        // An archive may list a file without listing its folder first, so the parent is made here.
        if (!QDir().mkpath(QFileInfo(target).path())) throw refused(name, QStringLiteral("the folder cannot be made"));
        QFile out(target);
        // Truncate lets a second entry of the same name replace the first; the bytes of both count
        // towards the limit.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw refused(name, QStringLiteral("cannot write it: ") + out.errorString());
        char buffer[64 * 1024];
        for (;;) {
            const la_ssize_t read = archive_read_data(reader, buffer, sizeof buffer);
            if (read == 0) break;
            if (read < 0) throw AppException(QStringLiteral("Cannot unpack \"%1\": %2").arg(name, archiveError(reader)));
            // Counted as it comes: a header's size may lie.
            _bytes += read;
            // Checked before the write, so a chunk that crosses the limit does not reach the disk.
            // Exactly the limit is allowed.
            if (_bytes > _limits.maxUnpackedBytes) throw tooLarge();
            if (out.write(buffer, read) != read) throw refused(name, QStringLiteral("cannot write it: ") + out.errorString());
        }
    }

    AppException tooLarge() const {
        return AppException(QStringLiteral("The zip archive unpacks to more than %1 bytes").arg(_limits.maxUnpackedBytes));
    }

    QString _staging;
    ArchiveLimits _limits;
    QString _top;
    int _entries = 0;
    qint64 _bytes = 0;
};

bool isPlainFile(const QString& path) {
    // isFile follows a symbolic link to its target, so links are ruled out separately.
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

bool exists(const QString& path) {
    const QFileInfo info(path);
    // QFileInfo::exists is false for a link whose target is missing, yet such a link still
    // occupies the name and would block the rename.
    return info.exists() || info.isSymLink();
}

// Two installs of the same plugin must not interleave their renames.
std::mutex& placingMutex() {
    static std::mutex mutex;
    return mutex;
}

// Puts `staged` at `target`; a folder already there moves aside first and back on failure.
void moveIntoPlace(const QString& staged, const QString& target, const QString& aside) {
    // Taken before the existence test: another install placing the same id between the test and
    // the renames would make `replacing` stale.
    const std::lock_guard lock(placingMutex());
    const bool replacing = exists(target);
    // The old folder has to leave first, because QDir::rename does not overwrite an existing
    // target.
    if (replacing && !QDir().rename(target, aside))
        throw AppException(QStringLiteral("Cannot move the installed plugin %1 aside").arg(target));
    if (QDir().rename(staged, target)) return;
    if (replacing) QDir().rename(aside, target);
    throw AppException(QStringLiteral("Cannot move the plugin into %1").arg(target));
}
} // namespace

// The name becomes a part of the archive's path and must match a folder name, so it has to be a
// single path segment. Dots inside it are fine: "a..b" passes.
bool isPlainPluginName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString installPluginArchive(const QString& zipPath, const QString& installedDir,
                             const std::optional<QString>& expectedName, const ArchiveLimits& limits) {
    // Cleaning drops a trailing slash, which matters for the parent taken below: "/app/installed/"
    // becomes "/app/installed" with the parent "/app", while the uncleaned text would give
    // "/app/installed" itself.
    const QString installed = QDir::cleanPath(QFileInfo(installedDir).absoluteFilePath());
    if (!QFileInfo(installed).isDir()) throw AppException(QStringLiteral("No installed-plugins folder: ") + installed);
    // Beside the installed folder: on the same file system for the final rename, and out of sight
    // of the plugin discovery and its folder watch.
    QTemporaryDir staging(QFileInfo(installed).path() + QStringLiteral("/.installing-XXXXXX"));
    if (!staging.isValid()) throw AppException(QStringLiteral("Cannot make a staging folder: ") + staging.errorString());

    const QString id = Unpacker(staging.path(), limits).unpack(zipPath);
    // Without an expected name, the folder name found in the archive becomes the id as it is.
    if (expectedName && id != *expectedName)
        throw AppException(QStringLiteral("The archive holds the plugin \"%1\", not \"%2\"").arg(id, *expectedName));
    const QString staged = staging.path() + QLatin1Char('/') + id;
    for (const char* file : {"script.js", "info.json"})
        if (!isPlainFile(staged + QLatin1Char('/') + QLatin1String(file)))
            throw AppException(QStringLiteral("The plugin folder \"%1\" holds no %2").arg(id, QLatin1String(file)));
    // The plugin host would leave out a folder it cannot read: such a plugin is no install.
    QFile info(staged + QStringLiteral("/info.json"));
    if (!info.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Cannot read the plugin's info.json: ") + info.errorString());
    try {
        // Called for its checks; the parsed result is dropped.
        parsePluginInfo(info.readAll(), staged);
    } catch (...) {
        throw AppException(QStringLiteral("The plugin's info.json is invalid: ") + exceptionText(std::current_exception()));
    }
    // The old folder lands in the staging folder and goes with it.
    moveIntoPlace(staged, installed + QLatin1Char('/') + id, staged + QStringLiteral(".previous"));
    return id;
}

// The arguments come by value and are copied into the job, so the worker does not depend on the
// caller's strings staying alive.
QCoro::Task<QString> installPluginArchiveAsync(QString zipPath, QString installedDir, std::optional<QString> expectedName,
                                               ArchiveLimits limits) {
    auto installing = runOnWorker([zipPath, installedDir, expectedName, limits] {
        return installPluginArchive(zipPath, installedDir, expectedName, limits);
    });
    co_return co_await std::move(installing);
}

namespace {
QCoro::Task<PluginInstallOutcome> extractDownloaded(QCoro::Task<int> downloading, PluginInstallOutcome outcome,
                                                    QString name, QString installedDir) {
    outcome.downloadCode = co_await std::move(downloading);
    // For a failed download pluginId and extractError stay empty; the code alone tells what
    // happened.
    if (outcome.downloadCode != 0) co_return outcome;
    try {
        auto installing = installPluginArchiveAsync(outcome.archivePath, installedDir, name);
        outcome.pluginId = co_await std::move(installing);
    } catch (...) {
        // An install failure becomes part of the result, so the awaiting caller sees ok() return
        // false rather than an exception.
        outcome.extractError = exceptionText(std::current_exception());
    }
    if (outcome.extractError) {
        installerLogger().view(QStringLiteral("Exception extracting plugin: ") + *outcome.extractError);
        co_return outcome;
    }
    installerLogger().view(QStringLiteral("Succeded downloading plugin: %1 -> %2").arg(outcome.archivePath, installedDir));
    co_return outcome;
}

// Wraps the outcome in a finished task, since downloadPluginAndExtract returns a task without
// being a coroutine itself.
QCoro::Task<PluginInstallOutcome> refusedName(PluginInstallOutcome outcome) { co_return outcome; }
} // namespace

// An ordinary function, not a coroutine: the reference to `client` is used here only during the
// call, to obtain the download task.
QCoro::Task<PluginInstallOutcome> downloadPluginAndExtract(const PluginsClient& client, QString name, QString archivesDir,
                                                           QString installedDir) {
    installerLogger().view(QStringLiteral("Download plugin: \"%1\"").arg(name));
    PluginInstallOutcome outcome;
    if (!isPlainPluginName(name)) {
        installerLogger().error(QStringLiteral("Refused the plugin name \"%1\"").arg(name));
        return refusedName(outcome);
    }
    outcome.archivePath = archivesDir + QLatin1Char('/') + name + QStringLiteral(".zip");
    // `outcome` is copied, not moved: its archivePath is read for another argument of the same
    // call, and the order in which arguments are evaluated is not fixed.
    return extractDownloaded(client.downloadPlugin(name, outcome.archivePath), outcome, name, installedDir);
}
