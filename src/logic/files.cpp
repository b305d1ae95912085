#include "logic/files.h"

#include "logic/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#else
#include <filesystem>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace {
Logger& logger() {
    thread_local Logger l;
    return l;
}

// Printable ASCII as it is, every other byte (and the backslash and the quote) as \xHH.
QString escapedBytes(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes) {
        const auto byte = uchar(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') out += QLatin1Char(c);
        else out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}
} // namespace

bool writeToFileAsBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    logger().error(QStringLiteral("Error while writing to file.\n\tError: ") + file.errorString() +
                   QStringLiteral(" (") + path + QLatin1Char(')'));
    return false;
}

bool writeToFile(const QString& path, const QString& text) {
    return writeToFileAsBytes(path, text.toUtf8());
}

bool appendToFile(const QString& path, const QString& text) {
    if (!QFileInfo(path).isFile()) return false;
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size()) return true;
    logger().error(QStringLiteral("Error while appending to file.\n\tError: ") + file.errorString());
    return false;
}

bool existsFile(const QString& path) {
    return QFileInfo(path).isFile();
}

bool deleteFile(const QString& path) {
    if (!existsFile(path)) return false;
    QFile file(path);
    if (file.remove()) return true;
    logger().exception(QStringLiteral("deleteFile"), file.errorString() + QStringLiteral(": ") + path);
    return false;
}

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString getExtension(const QString& path) {
#ifdef Q_OS_WIN
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const int slash = path.lastIndexOf(QLatin1Char('/'));
#endif
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    return name.mid(dot);
}

namespace {

// Calls `visit(name, isFile)` for every entry of `dir` but "." and "..", not recursive: `name` the
// bytes of its name, `isFile()` whether it is a regular file (links followed; a
// dangling link is none), asked only where the name matters. Answers why the listing failed, if it did.
template <class Visit> std::error_code visitEntries(const QString& dir, Visit visit) {
#ifdef Q_OS_UNIX
    // readdir tells the type of most entries: no stat call but for links.
    DIR* const folder = ::opendir(QFile::encodeName(dir).constData());
    if (!folder) return std::error_code(errno, std::system_category());
    const int fd = ::dirfd(folder);
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(folder);
        if (!entry) {
            failure = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        visit(name, [&] {
            if (entry->d_type == DT_REG) return true;
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
            struct stat info {};
            return ::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
        });
    }
    ::closedir(folder);
    return failure ? std::error_code(failure, std::system_category()) : std::error_code();
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(QFile::encodeName(dir).toStdString()), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        visit(std::string_view(name), [&] {
            std::error_code statError;
            return it->is_regular_file(statError);
        });
    }
    return ec;
#endif
}

// Whether a file name of these bytes has the extension `ext` (see getExtension). An extension of a
// dot and no other dot is told by the bytes alone; the name is decoded only for another one.
class ExtensionTest {
public:
    explicit ExtensionTest(const QString& ext)
        : _ext(ext), _bytes(QFile::encodeName(ext)),
          _isSimple(ext.startsWith(QLatin1Char('.')) && ext.count(QLatin1Char('.')) == 1) {}

    bool matches(std::string_view name) const {
        const QByteArrayView bytes(name.data(), qsizetype(name.size()));
        if (!bytes.endsWith(_bytes)) return false; // the name's bytes end so when it has the extension
        if (_isSimple) return bytes.size() > _bytes.size(); // a leading dot starts no extension
        return getExtension(QFile::decodeName(bytes.toByteArray())) == _ext;
    }

private:
    QString _ext;
    QByteArray _bytes;
    bool _isSimple;
};

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// The names of the files of `dir` (links followed, not recursive) by extension: for each of `exts`
// the names whose extension is exactly that one, sorted. One walk over the folder.
QList<QStringList> fetchNamesByExt(const QString& dir, const QStringList& exts) {
    std::vector<ExtensionTest> tests;
    for (const QString& ext : exts) tests.emplace_back(ext);
    QList<QStringList> names(exts.size());
    // Plain ASCII names (most) wait as bytes: sorted so, they stand in the order of their texts, and
    // bytes sort several times faster.
    std::vector<std::vector<std::string>> asciiNames(size_t(exts.size()));
    const std::error_code ec = visitEntries(dir, [&](std::string_view bytes, const auto& isFile) {
        const auto test = std::find_if(tests.begin(), tests.end(), [&](const ExtensionTest& t) { return t.matches(bytes); });
        if (test == tests.end() || !isFile()) return;
        const auto at = test - tests.begin();
        if (isAscii(bytes)) {
            asciiNames[size_t(at)].emplace_back(bytes);
            return;
        }
        const QByteArray stored = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
        QString name = QFile::decodeName(stored);
        // A name that does not come back as its bytes would be listed under a path that does not exist.
        if (QFile::encodeName(name) != stored) {
            logger().warn(QStringLiteral("Left out a file whose name is not valid text, in folder %1: \"%2\"")
                              .arg(dir, escapedBytes(stored)));
            return;
        }
        names[at].append(std::move(name));
    });
    if (ec) {
        const QString failure = QStringLiteral("Directory listing failed, path = '%1' (%2)")
                                    .arg(dir, QString::fromStdString(ec.message()));
        logger().error(QStringLiteral("-------\nExeption in fetchFilesFromDir(): ") + failure);
        throw FetchDirectoryFilesException(failure);
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        std::vector<std::string>& ascii = asciiNames[size_t(i)];
        const bool isAllAscii = names[i].isEmpty();
        if (isAllAscii) std::sort(ascii.begin(), ascii.end());
        names[i].reserve(names[i].size() + qsizetype(ascii.size()));
        for (const std::string& name : ascii) names[i].append(QString::fromLatin1(name.data(), qsizetype(name.size())));
        if (!isAllAscii) std::sort(names[i].begin(), names[i].end());
    }
    return names;
}

QStringList pathsIn(const QString& dir, const QStringList& names) {
    const QDir folder(dir);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names) paths.append(folder.filePath(name));
    return paths;
}

QFileInfoList fileInfos(const QStringList& paths) {
    QFileInfoList files;
    files.reserve(paths.size());
    for (const QString& path : paths) files.append(QFileInfo(path));
    return files;
}

} // namespace

QFileInfoList fetchFilesFromDirByExt(const QString& dir, const QString& ext) {
    return fileInfos(pathsIn(dir, fetchNamesByExt(dir, {ext}).front()));
}

QStringList fetchMusicFilePaths(const QString& dir) {
    const QList<QStringList> names = fetchNamesByExt(dir, {QStringLiteral(".mp3"), QStringLiteral(".m4a")});
    return pathsIn(dir, names.at(0) + names.at(1));
}

QFileInfoList fetchMusicFiles(const QString& dir) { return fileInfos(fetchMusicFilePaths(dir)); }

QStringList fetchPlaylistBasenames(const QString& dir) {
    QStringList names;
    for (const QFileInfo& file : fetchFilesFromDirByExt(dir, QStringLiteral(".m3u")))
        names.append(file.completeBaseName());
    return names;
}
