#include "logic/fs/scan.h"

#include "logic/Exception.h"
#include "logic/ID3/mp3Tags.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/lang/Lang.h"
#include "logic/utils.h"
#include "pelloq/AudioPlayer.h"
#include "tarnel/AtomWalker.h"
#include "tarnel/M4a.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr QLatin1String mp3(".mp3");
constexpr QLatin1String m4a(".m4a");

// A key to find equal covers by: the size and the bytes at both ends. Covers with equal keys are
// compared whole, so two different covers with one key are merely not shared.
size_t coverKey(const QByteArray& bytes) {
    constexpr qsizetype sample = 1024;
    const QByteArrayView view(bytes);
    const qsizetype n = std::min(sample, view.size());
    return qHashMulti(0, view.size(), view.first(n), view.last(n));
}

// One copy of every distinct cover, from any thread: the tracks of an album share the bytes of one
// picture.
class CoverShelf {
public:
    void intern(PictureTag& picture) {
        const size_t key = coverKey(picture.bytes);
        const std::lock_guard lock(_mutex);
        const auto known = _covers.constFind(key);
        if (known == _covers.constEnd()) {
            _covers.insert(key, picture.bytes);
        } else if (known->constData() != picture.bytes.constData() && *known == picture.bytes) {
            picture.bytes = *known;
        }
    }

private:
    std::mutex _mutex;
    QHash<size_t, QByteArray> _covers; // guarded by _mutex
};

// The largest "moov" read: far more than the sample tables of hours of audio and a few covers.
constexpr qint64 maxMoovSize = 256 * 1024 * 1024;

// The top-level "moov" atom of an MP4 file, the only part that holds tags and the duration: the
// media data is never read. A file without a well-formed "moov" before its first malformed atom
// is no MP4 file.
QByteArray readMoovAtom(QFile& file) {
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    return tarnel::readTopLevelAtom(file, "moov", maxMoovSize);
}
QByteArray readMoovAtom(const QString& path) {
    QFile file(path);
    return readMoovAtom(file);
}

QString innerFailure(const QString& intro, const QString& path) {
    return intro + path + QStringLiteral(". ") + QLatin1Char('\n') + QStringLiteral("Inner exception: ") +
           exceptionText(std::current_exception());
}

// The cover of a track made from its cache record, read from the file when first asked for.
class FileCover final : public LazyPicture {
public:
    FileCover(QString path, bool isM4a, std::shared_ptr<CoverShelf> shelf)
        : _path(std::move(path)), _isM4a(isM4a), _shelf(std::move(shelf)) {}

    std::optional<PictureTag> get() const override {
        const std::lock_guard lock(_mutex); // one read, whoever asks first
        if (!_isRead) {
            _isRead = true;
            try {
                _picture = _isM4a ? Tarnel(readMoovAtom(_path)).getPicture() : readMp3Picture(_path);
            } catch (...) {
                gLogger().warn(innerFailure(QStringLiteral("Error in getting cached info of "), _path));
            }
            if (_picture) _shelf->intern(*_picture);
        }
        return _picture;
    }

private:
    const QString _path;
    const bool _isM4a;
    const std::shared_ptr<CoverShelf> _shelf;
    mutable std::mutex _mutex;
    mutable bool _isRead = false;                // guarded by _mutex
    mutable std::optional<PictureTag> _picture;  // guarded by _mutex
};

// Equal tag texts held once: artists, albums, years, genres repeat across a library. One per
// worker: a shared one would have the workers queue at its lock and share the counts of its texts.
class TextShelf {
public:
    void intern(std::initializer_list<std::optional<QString>*> texts) {
        for (std::optional<QString>* text : texts) {
            if (!*text) continue;
            const auto known = _texts.constFind(**text);
            if (known == _texts.constEnd()) _texts.insert(**text);
            else *text = *known;
        }
    }

private:
    QSet<QString> _texts;
};

// The ".mp3" or ".m4a" text when it is the path's extension (as getExtension tells it), else null:
// every listed file is asked, so nothing is copied.
const QString* audioExtensionOf(const QString& path) {
    static const QString mp3Extension = mp3, m4aExtension = m4a;
    for (const QString* extension : {&mp3Extension, &m4aExtension}) {
        if (!path.endsWith(*extension)) continue;
        // A leading dot starts no extension: the dot must follow a character of the file name.
        const qsizetype dot = path.size() - extension->size();
#ifdef Q_OS_WIN
        if (dot > 0 && path.at(dot - 1) != u'/' && path.at(dot - 1) != u'\\') return extension;
#else
        if (dot > 0 && path.at(dot - 1) != u'/') return extension;
#endif
    }
    return nullptr;
}

// QString::toUpper, with plain ASCII (most titles) done here: Qt's case tables cost several times more.
QString upperCased(const QString& text) {
    bool hasLower = false;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) return text.toUpper();
        hasLower = hasLower || (c >= u'a' && c <= u'z');
    }
    if (!hasLower) return text;
    QString upper(text.size(), Qt::Uninitialized);
    QChar* out = upper.data();
    for (const QChar c : text) *out++ = c >= u'a' && c <= u'z' ? QChar(c.unicode() - 0x20) : c;
    return upper;
}

// What a worker learns of one file.
struct ScannedTrack {
    Tags tags;
    std::chrono::microseconds duration{0}; // 0 when unknown
    LengthOrigin lengthOrigin = LengthOrigin::given;
    LazyPicturePtr lazyPicture{}; // the cover a cache record promises, not read yet
    bool isUnreadable = false;    // listed by its name only; its record is kept only with a stamp
    bool isAsRecorded = false;    // made from a cache record that rewriting would leave as it is
};

// The tags and the duration of a file by its extension. The tags fail only when the file cannot be
// read as a whole; a duration that cannot be read is 0, for the duration pass to measure.
ScannedTrack readTags(const QString& path, const QString& extension) {
    if (extension == m4a) {
        QFile file(path);
        const Tarnel moov(readMoovAtom(file));
        // A file without media data shows no length, whatever its headers say, as one that played
        // no audio does.
        if (!tarnel::hasMediaData(file)) return ScannedTrack{.tags = moov.getCommonTags(), .lengthOrigin = LengthOrigin::played};
        const std::optional<std::chrono::microseconds> duration = moov.getDuration();
        return ScannedTrack{.tags = moov.getCommonTags(), .duration = duration.value_or(0us), .lengthOrigin = LengthOrigin::headers};
    }
    Mp3TagsAndDuration mp3 = readMp3TagsAndDuration(path);
    // A file without audio frames shows no length, as one that played no audio does.
    const LengthOrigin origin = mp3.isWithoutAudio ? LengthOrigin::played : mp3.isWalked ? LengthOrigin::frames : LengthOrigin::headers;
    return ScannedTrack{.tags = std::move(mp3.tags), .duration = mp3.duration.value_or(0us), .lengthOrigin = origin};
}

// The track of a file read from its tags.
ScannedTrack readTrack(const QString& path, const QString& extension) {
    try {
        ScannedTrack track = readTags(path, extension);
        if (!track.tags.title) track.tags.title = fileNameOf(path);
        return track;
    } catch (...) {
        gLogger().warn(innerFailure(QStringLiteral("Error in getting file "), path));
        return ScannedTrack{.tags = Tags{.title = fileNameOf(path)}, .isUnreadable = true};
    }
}

// The track of a file from its cache record; the file is not opened, its cover waits until asked for.
ScannedTrack trackFromRecord(const QString& path, const QString& extension, const CachedRecord& record,
                             const std::shared_ptr<CoverShelf>& shelf) {
    ScannedTrack track{.tags = record.tags.toTags(), .duration = std::chrono::seconds(record.duration)};
    // A played zero holds only while the file is as it was: that takes its stamp.
    if (record.length && (record.length->ms > 0 || record.stamp)) {
        track.duration = std::chrono::milliseconds(record.length->ms);
        track.lengthOrigin = record.length->origin;
    }
    if (record.hasPicture && (record.extension == mp3 || record.extension == m4a))
        track.lazyPicture = std::make_shared<FileCover>(path, record.extension == m4a, shelf);
    track.isAsRecorded = record.tags.title() && record.extension == extension && record.stamp.has_value();
    if (!track.tags.title) track.tags.title = fileNameOf(path);
    return track;
}

// One file of a worker's answer: the track and the cache record it makes.
struct ScannedFile {
    MusicItemPtr track;
    std::optional<NamedRecord> record; // none for an unreadable file without a stamp: it is read again next time
    size_t pathHash = 0;               // of the path, to find the record by
    qsizetype fileIndex = 0;           // where the file stands in the list
    QString titleKey;                  // what the title order compares: the title upper-cased
    bool isAsRecorded = false;
};

// The cache record of a track; `stamp` taken before its tags were read. Named by the track's path,
// whose text the track holds already.
NamedRecord recordOf(const MusicItem& track, const std::optional<FileStamp>& stamp) {
    NamedRecord named{track.id, CachedRecord{.tags = track.tags, .hasPicture = track.hasPicture(), .extension = track.extension, .stamp = stamp}};
    named.record.setLength(track);
    return named;
}
using ScanPart = std::vector<ScannedFile>;

// The order of the library: by upper-cased title (as the source sorts them), equal titles in file
// order, with isTitleOrder; else file order.
bool isBefore(const ScannedFile& a, const ScannedFile& b, bool isTitleOrder) {
    if (isTitleOrder) {
        if (const int order = a.titleKey.compare(b.titleKey); order != 0) return order < 0;
    }
    return a.fileIndex < b.fileIndex;
}

// The tracks of a worker, in file order, in title order (equal titles keep file order).
void sortByTitle(std::vector<ScannedFile>& all) {
    std::vector<size_t> order(all.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return all[a].titleKey < all[b].titleKey; });
    std::vector<ScannedFile> sorted;
    sorted.reserve(all.size());
    for (const size_t i : order) sorted.push_back(std::move(all[i]));
    all = std::move(sorted);
}

// The stamps of the files, by their index; taken before their tags are read.
using FileStamps = std::vector<std::optional<FileStamp>>;

// Adds to `part` the tracks of files[slice], from `records` where they hold the file's name and
// its stamp (a record without one is trusted once), with their records (and sort keys with
// `isTitleOrder`). `stamps`, when given, holds the stamps taken already. Runs on a worker: the
// tracks are made here, holding only values of their own.
void readFiles(const QStringList& files, FileSlice slice, const FolderRecordPieces* records, const FileStamps* stamps,
               const std::shared_ptr<CoverShelf>& covers, TextShelf& texts, bool isTitleOrder, ScanPart& part) {
    for (qsizetype i = slice.start; i < slice.start + slice.count; ++i) {
        const QString& path = files.at(i);
        const QString* const extension = audioExtensionOf(path); // one copy of each for every track
        if (!extension) continue;
        const std::optional<FileStamp> stamp = stamps ? (*stamps)[size_t(i)] : FileStamp::of(path);
        const QStringView name = QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
        const CachedRecord* const cached = records ? records->find(name, qHash(name)) : nullptr;
        const bool isCached = cached && (!cached->stamp || cached->stamp == stamp);
        ScannedTrack scanned = isCached ? trackFromRecord(path, *extension, *cached, covers) : readTrack(path, *extension);
        if (scanned.tags.picture) covers->intern(*scanned.tags.picture);
        if (!isCached) // the cache reader shares the texts of its records already
            texts.intern({&scanned.tags.artist, &scanned.tags.album, &scanned.tags.year, &scanned.tags.track, &scanned.tags.genre});
        MusicItemPtr track = MusicItem::fromFile(path, std::move(scanned.tags), *extension);
        track->setLength(scanned.duration, scanned.lengthOrigin);
        track->lazyPicture = std::move(scanned.lazyPicture);
        std::optional<NamedRecord> record;
        if (!scanned.isUnreadable || stamp) record = recordOf(*track, stamp);
        QString titleKey = isTitleOrder ? upperCased(track->title()) : QString();
        part.push_back(ScannedFile{std::move(track), std::move(record), qHash(path), i, std::move(titleKey), scanned.isAsRecorded});
    }
}

// The slices of a scan, which its workers take one at a time, and what each slice logged.
struct SliceQueue {
    explicit SliceQueue(QList<FileSlice> all) : slices(std::move(all)), lines(size_t(slices.size())) {}
    const QList<FileSlice> slices;
    std::vector<QByteArray> lines; // each written by the worker that took its slice
    std::atomic<qsizetype> next{0};
};

// One worker's part of a scan: the slices it takes from `queue` until none is left (so in file
// order), sorted with isTitleOrder. Each worker keeps its own part and texts: the workers share
// nothing but the queue, and the join merges as many parts as there are workers.
ScanPart readSlicesInTurn(const QStringList& files, SliceQueue& queue, const FolderRecordPieces* records, const FileStamps* stamps,
                          const std::shared_ptr<CoverShelf>& covers, int workers, bool isTitleOrder) {
    ScanPart part;
    part.reserve(size_t(files.size() / workers + (queue.slices.isEmpty() ? 0 : queue.slices.front().count)));
    TextShelf texts;
    for (qsizetype at; (at = queue.next++) < queue.slices.size();) {
        const Logger::FileRelay relay(queue.lines[size_t(at)]);
        readFiles(files, queue.slices.at(at), records, stamps, covers, texts, isTitleOrder, part);
    }
    if (isTitleOrder) sortByTitle(part);
    return part;
}

} // namespace

// What the workers hand to the interface thread: the library and the records it makes.
struct FolderScan::Result {
    static constexpr qsizetype chunkSize = 1024;

    MusicItemList tracks;
    QList<RecordList> records;           // one per track, unreadable files only with a stamp, in chunks
    RecordIndex recordAt;                // where each record stands
    bool isCacheUpToDate = false;        // rewriting the folder's entry would write what is there
};

namespace {

// Joins the answers in file order (or title order), makes the records. Runs on a worker.
// The parts (one per worker, each sorted by it) merged: in title order, equal titles in file
// order, else in file order. Neighbouring parts are merged in pairs until one is left.
std::vector<ScannedFile*> mergedOrder(std::vector<ScanPart>& parts, bool isTitleOrder) {
    std::vector<ScannedFile*> order;
    std::vector<size_t> ends; // where each run of `order` ends
    for (ScanPart& part : parts) {
        for (ScannedFile& file : part) order.push_back(&file);
        ends.push_back(order.size());
    }
    const auto before = [isTitleOrder](const ScannedFile* a, const ScannedFile* b) { return isBefore(*a, *b, isTitleOrder); };
    std::vector<ScannedFile*> merged(order.size());
    std::vector<size_t> mergedEnds;
    while (ends.size() > 1) {
        mergedEnds.clear();
        size_t begin = 0;
        for (size_t i = 0; i < ends.size(); i += 2) {
            const size_t middle = ends[i];
            const size_t end = i + 1 < ends.size() ? ends[i + 1] : middle;
            const auto at = [&](size_t k) { return order.begin() + std::ptrdiff_t(k); };
            std::merge(at(begin), at(middle), at(middle), at(end), merged.begin() + std::ptrdiff_t(begin), before);
            mergedEnds.push_back(end);
            begin = end;
        }
        order.swap(merged);
        ends.swap(mergedEnds);
    }
    return order;
}

FolderScan::Result joinParts(std::vector<ScanPart>& parts, std::optional<qsizetype> recordCount, bool isTitleOrder) {
    const std::vector<ScannedFile*> all = mergedOrder(parts, isTitleOrder);
    FolderScan::Result result;
    result.tracks.reserve(qsizetype(all.size()));
    result.recordAt.reserve(all.size());
    qsizetype count = 0;
    bool isUpToDate = recordCount == qsizetype(all.size());
    for (ScannedFile* const one : all) {
        ScannedFile& file = *one;
        isUpToDate = isUpToDate && file.isAsRecorded;
        if (file.record) {
            if (count % FolderScan::Result::chunkSize == 0) {
                result.records.append(RecordList());
                result.records.back().reserve(FolderScan::Result::chunkSize);
            }
            result.recordAt.emplace_back(file.pathHash, count++);
            result.records.back().append(std::move(*file.record));
        }
        result.tracks.append(std::move(file.track));
    }
    releaseOnWorker(std::exchange(parts, {})); // what is left of the files goes beside the hand-over
    std::sort(result.recordAt.begin(), result.recordAt.end()); // a later record of one path after the earlier
    result.isCacheUpToDate = isUpToDate;
    return result;
}

} // namespace


int scanWorkerCount(int processors) { return std::clamp(processors - 2, 1, 4); }

QList<FileSlice> scanSlices(qsizetype fileCount, int workers) {
    // Enough slices that the last ones to end leave little work on one worker; few enough files in
    // each that a slice of files that must be walked is short.
    constexpr qsizetype slicesPerWorker = 8;
    constexpr qsizetype maxSliceFiles = 32;
    if (fileCount <= 0) return {};
    workers = std::max(workers, 1);
    if (fileCount < workers || workers == 1) return {FileSlice{0, fileCount}};
    const qsizetype share = slicesPerWorker * workers;
    const qsizetype chunk = std::clamp((fileCount + share - 1) / share, qsizetype(1), maxSliceFiles);
    QList<FileSlice> slices;
    slices.reserve((fileCount + chunk - 1) / chunk);
    for (qsizetype start = 0; start < fileCount; start += chunk) slices.append({start, std::min(chunk, fileCount - start)});
    return slices;
}

QCoro::Task<MusicItemList> getMusicItemsAsync(QStringList files) {
    const FileSlice all{0, files.size()};
    auto read = runOnWorker([files = std::move(files), all] {
        TextShelf texts;
        std::vector<ScanPart> parts(1);
        parts.front().reserve(size_t(all.count));
        readFiles(files, all, nullptr, nullptr, std::make_shared<CoverShelf>(), texts, false, parts.front());
        return joinParts(parts, std::nullopt, false).tracks;
    });
    co_return co_await std::move(read);
}

FolderScan::FolderScan(CacheConfig cache, AudioPlayer& player, Hooks hooks, const QString& loggerPrefix, QObject* parent)
    : QObject(parent), _cache(cache), _writer(std::move(cache)), _audioPlayer(&player), _hooks(std::move(hooks)),
      _logger(loggerPrefix) {
    connect(
        &_writer, &CacheWriter::written, this,
        [this](const QString& folder, bool ok, quint64 upTo) {
            ++_cacheWrites;
            _answerWriteWaits([&](const WriteWait& wait) { return wait.folder == folder && wait.number <= upTo; }, ok);
        },
        Qt::QueuedConnection);
}

void FolderScan::_answerWriteWaits(const std::function<bool(const WriteWait&)>& isAnswered, bool written) {
    QList<WriteWait> answered; // taken out first: an answer may schedule again
    for (qsizetype i = 0; i < _writeWaits.size();) {
        if (isAnswered(_writeWaits.at(i))) answered.append(_writeWaits.takeAt(i));
        else ++i;
    }
    for (const WriteWait& wait : answered) wait.heard(written);
}

void FolderScan::discardCacheWrites() {
    _writer.discardPending();
    _answerWriteWaits([](const WriteWait&) { return true; }, false);
}

FolderScan::~FolderScan() { releaseOnWorker(std::move(_records), std::move(_recordAt)); }

namespace {

// Anything at all stands at the cache's path: also a link to nothing, which the reader logs.
bool isCacheThere(const QString& path) {
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

// The folder's records from the cache file, read on a worker (it may hold megabytes of records);
// none without a cache file or an entry of the folder.
QCoro::Task<std::shared_ptr<const FolderRecordPieces>> readRecordsAsync(CacheConfig cache, QString sourceDir) {
    if (!isCacheThere(cache.filepath())) co_return std::shared_ptr<const FolderRecordPieces>();
    auto parse = runOnWorker([cache = std::move(cache), sourceDir = std::move(sourceDir)]() -> std::shared_ptr<const FolderRecordPieces> {
        std::optional<FolderRecordPieces> read = cache.readFolderRecordPieces(sourceDir);
        return read ? std::make_shared<const FolderRecordPieces>(std::move(*read)) : nullptr;
    });
    co_return co_await std::move(parse);
}

} // namespace

// The stamps of the files, taken on the scan's workers.
QCoro::Task<std::shared_ptr<const FileStamps>> takeStampsAsync(QStringList files) {
    const int workers = scanWorkerCount(QThread::idealThreadCount());
    auto stamps = std::make_shared<FileStamps>(size_t(files.size()));
    const auto queue = std::make_shared<SliceQueue>(scanSlices(files.size(), workers));
    std::vector<std::function<bool()>> jobs;
    for (int worker = 0; worker < std::min<qsizetype>(workers, queue->slices.size()); ++worker) {
        jobs.push_back([files, queue, stamps] { // each slice is filled by the worker that takes it
            for (qsizetype at; (at = queue->next++) < queue->slices.size();) {
                const FileSlice slice = queue->slices.at(at);
                for (qsizetype i = slice.start; i < slice.start + slice.count; ++i) (*stamps)[size_t(i)] = FileStamp::of(files.at(i));
            }
            return true;
        });
    }
    auto take = runOnWorkers<bool>(std::move(jobs), workers);
    co_await std::move(take);
    co_return stamps;
}

QCoro::Task<FolderScan::Result> FolderScan::_readFolderAsync(QStringList files, std::shared_ptr<const FolderRecordPieces> records,
                                                             std::shared_ptr<const FileStamps> stamps) {
    const QPointer<FolderScan> self(this);
    _logger.log(records ? QStringLiteral("Got music files from cache") : QStringLiteral("Got music files without cache"));

    const int workers = scanWorkerCount(QThread::idealThreadCount());
    const auto covers = std::make_shared<CoverShelf>();
    const auto queue = std::make_shared<SliceQueue>(scanSlices(files.size(), workers));
    std::vector<std::function<ScanPart()>> jobs;
    for (int worker = 0; worker < std::min<qsizetype>(workers, queue->slices.size()); ++worker) {
        jobs.push_back([files, queue, records, stamps, covers, workers, isTitleOrder = _hooks.isTitleOrder] {
            return readSlicesInTurn(files, *queue, records.get(), stamps.get(), covers, workers, isTitleOrder);
        });
    }
    auto read = runOnWorkers<ScanPart>(std::move(jobs), workers);
    const auto relayLines = [&queue] { // in file order, also when a worker failed
        for (const QByteArray& lines : queue->lines) Logger::appendRelayed(lines);
    };
    std::vector<ScanPart> parts;
    try {
        parts = co_await std::move(read);
    } catch (...) {
        relayLines();
        throw;
    }
    relayLines();
    if (!self) co_return Result{};

    const std::optional<qsizetype> recordCount = records ? std::optional(records->count) : std::nullopt;
    releaseOnWorker(std::move(records)); // freed beside the join, not on the interface thread
    // Held by a pointer: the job is copied on its way to the worker, and a copy of every file here
    // would stall the interface thread.
    auto join = runOnWorker([parts = std::make_shared<std::vector<ScanPart>>(std::move(parts)), recordCount,
                             isTitleOrder = _hooks.isTitleOrder] { return joinParts(*parts, recordCount, isTitleOrder); });
    co_return co_await std::move(join);
}

QCoro::Task<> FolderScan::loadMusicItemsAsync(QString sourceDir, QStringList files) {
    auto load = loadListedMusicItemsAsync(std::move(sourceDir), [files = std::move(files)] { return files; });
    co_await std::move(load);
}

QCoro::Task<QStringList> FolderScan::loadListedMusicItemsAsync(QString sourceDir, std::function<QStringList()> listFiles) {
    _logger.blue(QStringLiteral("_loadMusicItemsAsync() - _isLoadingMusicItems ") +
                 (_isLoadingMusicItems ? QStringLiteral("true") : QStringLiteral("false")));
    if (_isLoadingMusicItems) {
        _logger.warn(QStringLiteral("Already loading music items. sourceDir: ") + sourceDir);
        co_return QStringList();
    }
    _isLoadingMusicItems = true;
    const QPointer<FolderScan> self(this);
    bool isCacheUpToDate = false;
    QStringList files;
    try {
        _hooks.setMusicItems({});
        // The folder is listed while the cache is read: neither needs the other.
        auto listing = runOnWorker(std::move(listFiles));
        const bool isReadingRecords = isCacheThere(_cache.filepath());
        auto parse = readRecordsAsync(_cache, sourceDir);
        std::exception_ptr listingFailure;
        try {
            files = co_await std::move(listing);
        } catch (...) {
            listingFailure = std::current_exception();
        }
        // With a cache to read, the files' stamps are taken meanwhile: a cached scan does little else.
        std::optional<QCoro::Task<std::shared_ptr<const FileStamps>>> stamping;
        if (!listingFailure && isReadingRecords) stamping.emplace(takeStampsAsync(files));
        std::shared_ptr<const FolderRecordPieces> records;
        std::exception_ptr parseFailure;
        try {
            records = co_await std::move(parse); // never left running
        } catch (...) {
            parseFailure = std::current_exception();
        }
        std::shared_ptr<const FileStamps> stamps;
        if (stamping) stamps = co_await std::move(*stamping); // nor this
        if (listingFailure) std::rethrow_exception(listingFailure);
        if (parseFailure) std::rethrow_exception(parseFailure);
        if (!self) co_return files;
        auto read = _readFolderAsync(files, std::move(records), std::move(stamps));
        Result result = co_await std::move(read);
        if (!self) co_return files;
        isCacheUpToDate = result.isCacheUpToDate;
        releaseOnWorker(std::exchange(_records, std::move(result.records)), std::exchange(_recordAt, std::move(result.recordAt)));
        _recordsFolder = sourceDir;
        _hooks.setMusicItems(std::move(result.tracks));
    } catch (...) {
        if (self) _isLoadingMusicItems = false;
        throw;
    }
    ++_loadGeneration;
    // The scan is over before the pass starts: with every duration known, the pass runs to its end
    // (the cache write and the page reload) right here.
    _isLoadingMusicItems = false;
    startWithoutWaiting(_durationPassAsync(_loadGeneration, sourceDir, isCacheUpToDate),
                        QStringLiteral("_durationPassAsync"), _logger);
    co_return files;
}

QCoro::Task<> FolderScan::_durationPassAsync(int generation, QString sourceDir, bool isCacheUpToDate) {
    const QPointer<FolderScan> self(this);
    const auto isCurrent = [&] { return self && self->_isCurrent(generation); };
    bool isChanged = false;
    const MusicItemList tracks = _hooks.musicItems();
    const auto learnt = [&](const MusicItemPtr& track) {
        if (track->duration.count() == 0) return;
        isChanged = true;
        _setRecordDuration(*track);
    };
    // A file that played no audio has no length to measure until it changes.
    const auto isToMeasure = [](const MusicItem& track) { return track.duration.count() == 0 && !track.hasPlayedNoAudio(); };
    for (const MusicItemPtr& track : tracks) {
        if (!isToMeasure(*track)) continue;
        if (!isCurrent()) co_return;
        auto fetch = track->fetchDurationAsync();
        co_await std::move(fetch);
        if (!isCurrent()) co_return;
        learnt(track);
    }
    if (!isCurrent()) co_return;
    for (const MusicItemPtr& track : tracks) {
        if (!isToMeasure(*track)) continue;
        if (!isCurrent()) co_return;
        auto measure = _setDurationWithPlayer(track);
        co_await std::move(measure);
        if (!isCurrent()) co_return;
        learnt(track);
    }
    if (!isCurrent()) co_return;
    // An entry that would come out the same is not written again.
    if (isChanged || !isCacheUpToDate) _writer.schedule(sourceDir, _records);
    _hooks.reloadPage();
}

QCoro::Task<> FolderScan::_setDurationWithPlayer(MusicItemPtr track) {
    const QPointer<AudioPlayer> player = _audioPlayer;
    Logger logger = _logger; // this scan may go while the player answers
    const QString path = track->filepath.value_or(track->id);
    try {
        if (!player) co_return;
        auto set = player->setSourceDeviceFile(path);
        co_await std::move(set);
        if (!player) co_return;
        auto ask = player->getDuration();
        const std::optional<std::chrono::microseconds> duration = co_await std::move(ask);
        if (!duration) {
            logger.error(QStringLiteral("No duration \"") + track->id + QLatin1Char('"'));
            co_return;
        }
        track->offerLength(*duration, LengthOrigin::player);
        logger.log(QStringLiteral("Player \"") + track->id + QStringLiteral("\" duration: ") + durationText(*duration));
    } catch (...) {
        logger.error(QStringLiteral("Exception getting duration for ") + path + QStringLiteral(": ") +
                     exceptionText(std::current_exception()));
    }
}

bool FolderScan::_setRecordDuration(const MusicItem& track) {
    if (!track.filepath) return false;
    const QString& path = *track.filepath;
    const size_t hash = qHash(path);
    std::optional<qsizetype> at; // the last record of the path, as a later one wins in the file
    for (auto it = std::lower_bound(_recordAt.begin(), _recordAt.end(), std::pair(hash, qsizetype(0)));
         it != _recordAt.end() && it->first == hash; ++it) {
        if (std::as_const(_records)[it->second / Result::chunkSize][it->second % Result::chunkSize].name == path) at = it->second;
    }
    if (!at) return false;
    // A write still holding the old list keeps it: the first change after a write copies one chunk.
    _records[*at / Result::chunkSize][*at % Result::chunkSize].record.setLength(track);
    return true;
}

bool FolderScan::updateDuration(const MusicItem& track, std::function<void(bool written)> written) {
    if (!_setRecordDuration(track)) return false;
    const quint64 number = _writer.schedule(_recordsFolder, _records);
    if (written) _writeWaits.append({_recordsFolder, number, std::move(written)});
    return true;
}

std::optional<QString> FolderScan::checkIsMusicItemsEmpty(const MusicItemList& tracks, const QString& sourceDir) {
    if (!tracks.isEmpty()) return std::nullopt;
    QString text = lang().phrase__no_music_in_folder;
    if (const int at = text.indexOf(QStringLiteral("{}")); at >= 0) text.replace(at, 2, sourceDir);
    _logger.warn(text);
    return text;
}
