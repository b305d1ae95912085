#include "logic/files.h"

#include "logic/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <filesystem>
#endif

#include <algorithm>
#include <atomic>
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

namespace {
// The injected failure of tests: a WriteStep (as int) or -1, and its errno value.
std::atomic<int> faultStep{-1};
std::atomic<int> faultError{0};

int injectedError(WriteStep step) { return faultStep.load() == int(step) ? faultError.load() : 0; }

QString systemError(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// Runs one step of a write: answers why it failed, empty when it succeeded.
template <typename Action>
QString runStep(const QFileDevice& file, WriteStep step, const Action& action) {
    if (const int injected = injectedError(step)) return systemError(injected);
    errno = 0;
    return action() ? QString() : failureReason(file, errno);
}

// Writes the bytes and has them reach the disk: a full disk may refuse them at the flush or only
// at the sync. Answers why a step failed, empty when all succeeded.
QString writtenThrough(QFileDevice& file, const QByteArray& bytes) {
    QString failure = runStep(file, WriteStep::write, [&] { return file.write(bytes) == bytes.size(); });
    if (failure.isEmpty()) failure = runStep(file, WriteStep::flush, [&] { return file.flush(); });
#ifdef Q_OS_UNIX
    // QSaveFile::commit() syncs too, but ignores a failure there: the data may never have reached the disk.
    if (failure.isEmpty()) failure = runStep(file, WriteStep::fsync, [&] { return ::fsync(file.handle()) == 0; });
#endif
    return failure;
}

// Runs the steps of a whole-file write; answers why one failed, empty when all succeeded.
QString savedWrite(QSaveFile& file, const QByteArray& bytes) {
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) return failureReason(file, errno);
    QString failure = writtenThrough(file, bytes);
    if (failure.isEmpty()) failure = runStep(file, WriteStep::commit, [&] { return file.commit(); });
    return failure;
}
} // namespace

QString failureReason(const QFileDevice& file, int error) {
    const QString text = file.error() != QFileDevice::NoError ? file.errorString() : QString();
    if (!text.isEmpty() && text != QLatin1String("Unknown error")) return text;
    return error != 0 ? systemError(error) : QStringLiteral("Unknown error");
}

void setWriteFault(std::optional<WriteStep> step, int error) {
    faultError = error;
    faultStep = step ? int(*step) : -1;
}

bool writeToFileAsBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    const QString failure = savedWrite(file, bytes);
    if (failure.isEmpty()) return true;
    file.cancelWriting(); // the temporary file goes with the object; the old file stays
    logger().error(QStringLiteral("Error while writing to file.\n\tError: ") + failure + QStringLiteral(" (") + path +
                   QLatin1Char(')'));
    return false;
}

bool writeToFile(const QString& path, const QString& text) {
    return writeToFileAsBytes(path, text.toUtf8());
}

bool appendToFile(const QString& path, const QString& text) {
    if (!QFileInfo(path).isFile()) return false;
    QFile file(path);
    errno = 0;
    QString failure;
    // Unbuffered: a refused write shows at once, and nothing is left in a buffer to be written after the cut.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        failure = failureReason(file, errno);
    } else {
        // What a refused append left of its text goes again: the file holds whole records only.
        const qint64 oldSize = file.size();
        failure = writtenThrough(file, text.toUtf8());
        if (!failure.isEmpty() && !file.resize(oldSize))
            failure += QStringLiteral("; it could not be cut back to its old size: ") + file.errorString();
    }
    if (failure.isEmpty()) return true;
    logger().error(QStringLiteral("Error while appending to file.\n\tError: ") + failure + QStringLiteral(" (") + path +
                   QLatin1Char(')'));
    return false;
}

namespace {
#ifdef Q_OS_UNIX
QString kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a directory");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("a special file");
}
#endif
} // namespace

std::optional<QString> notRegularFileKind(const QString& path) {
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0) return std::nullopt; // nothing there, or out of reach: opening tells
    const bool isLink = S_ISLNK(own.st_mode);
    struct stat target = own;
    if (isLink && ::stat(name.constData(), &target) != 0) {
        if (errno == ELOOP) return QStringLiteral("a symbolic link loop");
        if (errno == ENOENT || errno == ENOTDIR) return QStringLiteral("a symbolic link to nothing");
        return QStringLiteral("a symbolic link that cannot be followed (") + systemError(errno) + QLatin1Char(')');
    }
    if (S_ISREG(target.st_mode)) return std::nullopt;
    const QString kind = kindOfMode(target.st_mode);
    return isLink ? QStringLiteral("a symbolic link to ") + kind : kind;
#else
    const QFileInfo info(path);
    if (info.isFile() || (!info.exists() && !info.isSymLink())) return std::nullopt;
    if (info.isDir()) return QStringLiteral("a directory");
    if (!info.exists()) return QStringLiteral("a symbolic link to nothing");
    return QStringLiteral("a special file");
#endif
}

QString asidePath(const QString& path) {
    return path + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_HHmmss"));
}

MovedAside moveAside(const QString& path) {
    const QString aside = asidePath(path);
    errno = 0;
    // QDir's rename moves a FIFO or a link as it is, where QFile's refuses a link to nothing.
    if (QDir().rename(path, aside)) return {aside, {}};
    return {std::nullopt, errno != 0 ? systemError(errno) : QStringLiteral("Unknown error")};
}

RegularOpen openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode) {
    RegularOpen open;
    if (const std::optional<QString> kind = notRegularFileKind(path)) {
        open.isNotRegular = true;
        open.failure = *kind;
        return open;
    }
    const bool isWrite = mode & QIODevice::WriteOnly;
#ifdef Q_OS_UNIX
    // Never blocks, even when a FIFO took the file's place since the look above.
    int flags = O_NONBLOCK | O_CLOEXEC;
    if (isWrite) flags |= (mode & QIODevice::ReadOnly ? O_RDWR : O_WRONLY) | O_CREAT | (mode & QIODevice::Append ? O_APPEND : 0);
    else flags |= O_RDONLY;
    errno = 0;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        open.isMissing = errno == ENOENT;
        open.failure = systemError(errno);
        return open;
    }
    struct stat info {};
    const bool isStated = ::fstat(fd, &info) == 0;
    if (!isStated || !S_ISREG(info.st_mode)) {
        open.isNotRegular = isStated;
        open.failure = isStated ? kindOfMode(info.st_mode) : systemError(errno);
        ::close(fd);
        return open;
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        open.failure = failureReason(file, errno);
        ::close(fd); // the file takes the descriptor only once it is open
    }
#else
    file.setFileName(path);
    errno = 0;
    if (!file.open(mode)) {
        open.isMissing = !isWrite && !QFileInfo::exists(path);
        open.failure = failureReason(file, errno);
    }
#endif
    return open;
}

FileRead readRegularFile(const QString& path) {
    FileRead read;
    QFile file;
    const RegularOpen open = openRegularFile(file, path, QIODevice::ReadOnly);
    if (!open.failure.isEmpty()) {
        read.isMissing = open.isMissing;
        read.isNotRegular = open.isNotRegular;
        read.failure = open.failure;
        return read;
    }
    errno = 0;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        read.failure = failureReason(file, errno);
        return read;
    }
    read.bytes = std::move(bytes);
    return read;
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

// A plain ASCII name waiting in one buffer of all the names: its first eight bytes as a number
// tell most names apart in one comparison, and sorting moves nothing but these entries.
struct AsciiName {
    quint64 head = 0; // the first eight bytes, big-endian, zero after the name's end
    quint32 offset = 0;
    quint32 size = 0;
};

// `prefix` followed by each name, in the order of their texts (UTF-16 code units).
QStringList prefixedSorted(const QString& prefix, std::vector<AsciiName>& ascii, const std::string& bytes, QStringList& others) {
    QStringList paths;
    paths.reserve(qsizetype(ascii.size()) + others.size());
    const auto latin1 = [&](const AsciiName& name) { return QLatin1StringView(bytes.data() + name.offset, qsizetype(name.size)); };
    if (!others.isEmpty()) { // names that are not plain ASCII: sorted as texts with the rest
        for (const AsciiName& name : ascii) others.append(QString(latin1(name)));
        std::sort(others.begin(), others.end());
        for (const QString& name : std::as_const(others)) paths.append(prefix + name);
        return paths;
    }
    // Plain ASCII sorts by its bytes as it does by its texts.
    std::sort(ascii.begin(), ascii.end(), [&](const AsciiName& a, const AsciiName& b) {
        if (a.head != b.head) return a.head < b.head;
        return std::string_view(bytes.data() + a.offset, a.size) < std::string_view(bytes.data() + b.offset, b.size);
    });
    for (const AsciiName& name : ascii) {
        QString path(prefix.size() + qsizetype(name.size), Qt::Uninitialized);
        QChar* out = std::copy(prefix.cbegin(), prefix.cend(), path.data());
        for (const char c : latin1(name)) *out++ = QLatin1Char(c);
        paths.append(std::move(path));
    }
    return paths;
}

// The paths of the files of `dir` (links followed, not recursive) by extension: for each of `exts`
// the paths of the names whose extension is exactly that one, sorted by name. One walk over the
// folder. A path is the folder's path as QDir gives it, a "/" and the name.
QList<QStringList> fetchPathsByExt(const QString& dir, const QStringList& exts) {
    std::vector<ExtensionTest> tests;
    for (const QString& ext : exts) tests.emplace_back(ext);
    QList<QStringList> others(exts.size()); // names that are not plain ASCII, decoded
    std::vector<std::vector<AsciiName>> ascii(size_t(exts.size()));
    std::string bytes; // every plain ASCII name, one after the other
    const std::error_code ec = visitEntries(dir, [&](std::string_view name, const auto& isFile) {
        const auto test = std::find_if(tests.begin(), tests.end(), [&](const ExtensionTest& t) { return t.matches(name); });
        if (test == tests.end() || !isFile()) return;
        const auto at = test - tests.begin();
        if (isAscii(name)) {
            AsciiName entry{.offset = quint32(bytes.size()), .size = quint32(name.size())};
            for (size_t i = 0; i < 8; ++i) entry.head = entry.head << 8 | (i < name.size() ? uchar(name[i]) : 0);
            bytes.append(name);
            ascii[size_t(at)].push_back(entry);
            return;
        }
        const QByteArray stored = QByteArray::fromRawData(name.data(), qsizetype(name.size()));
        QString decoded = QFile::decodeName(stored);
        // A name that does not come back as its bytes would be listed under a path that does not exist.
        if (QFile::encodeName(decoded) != stored) {
            logger().warn(QStringLiteral("Left out a file whose name is not valid text, in folder %1: \"%2\"")
                              .arg(dir, escapedBytes(stored)));
            return;
        }
        others[at].append(std::move(decoded));
    });
    if (ec) {
        const QString failure = QStringLiteral("Directory listing failed, path = '%1' (%2)")
                                    .arg(dir, QString::fromStdString(ec.message()));
        logger().error(QStringLiteral("-------\nExeption in fetchFilesFromDir(): ") + failure);
        throw FetchDirectoryFilesException(failure);
    }
    // Joined by hand rather than by QDir::filePath, which takes a name starting with ":" for a
    // path of its own (a resource) and leaves the folder out.
    QString prefix = QDir(dir).path();
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    QList<QStringList> paths;
    for (qsizetype i = 0; i < exts.size(); ++i) paths.append(prefixedSorted(prefix, ascii[size_t(i)], bytes, others[i]));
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
    return fileInfos(fetchPathsByExt(dir, {ext}).front());
}

QStringList fetchMusicFilePaths(const QString& dir) {
    QList<QStringList> paths = fetchPathsByExt(dir, {QStringLiteral(".mp3"), QStringLiteral(".m4a")});
    paths[0].append(std::move(paths[1]));
    return std::move(paths[0]);
}

QFileInfoList fetchMusicFiles(const QString& dir) { return fileInfos(fetchMusicFilePaths(dir)); }

QStringList fetchPlaylistBasenames(const QString& dir) {
    QStringList names;
    for (const QFileInfo& file : fetchFilesFromDirByExt(dir, QStringLiteral(".m3u")))
        names.append(file.completeBaseName());
    return names;
}
