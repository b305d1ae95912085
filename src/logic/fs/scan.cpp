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
#include <QHash>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr QLatin1String mp3(".mp3");
constexpr QLatin1String m4a(".m4a");

// What a worker answers for one file: plain values only.
struct ScannedTrack {
    QString path;
    Tags tags;
    qint64 durationSeconds = 0;
    size_t coverKey = 0;       // of the cover bytes, when there is a cover
    bool isUnreadable = false; // listed by its name only; its record is not kept in the cache
    bool isAsRecorded = false; // made from a cache record that rewriting would leave as it is
    std::optional<FileStamp> stamp{}; // taken before its tags were read
};
using ScanAnswer = std::vector<ScannedTrack>;

// What the worker of a folder with a cache entry answers.
struct CachedScan {
    ScanAnswer answer;
    qsizetype recordCount = 0; // records of the folder in the cache

    // Rewriting the folder's entry from these tracks would write what is there already.
    bool isCacheUpToDate() const {
        return recordCount == qsizetype(answer.size()) &&
               std::all_of(answer.begin(), answer.end(), [](const ScannedTrack& t) { return t.isAsRecorded; });
    }
};

// A key to find equal covers by: the size and the bytes at both ends. Covers with equal keys are
// compared whole, so two different covers with one key are merely not shared.
size_t coverKey(const QByteArray& bytes) {
    constexpr qsizetype sample = 1024;
    const QByteArrayView view(bytes);
    const qsizetype n = std::min(sample, view.size());
    return qHashMulti(0, view.size(), view.first(n), view.last(n));
}

// One copy of every distinct cover: the tracks of an album share the bytes of one picture.
class CoverPool {
public:
    void intern(PictureTag& picture, size_t key) {
        const auto known = _covers.constFind(key);
        if (known == _covers.constEnd()) {
            _covers.insert(key, picture.bytes);
        } else if (known->constData() != picture.bytes.constData() && *known == picture.bytes) {
            picture.bytes = *known;
        }
    }

private:
    QHash<size_t, QByteArray> _covers;
};

// The largest "moov" read: far more than the sample tables of hours of audio and a few covers.
constexpr qint64 maxMoovSize = 256 * 1024 * 1024;

// The top-level "moov" atom of an MP4 file, the only part that holds tags and the duration: the
// media data is never read. A file without a well-formed "moov" before its first malformed atom
// is no MP4 file.
QByteArray readMoovAtom(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    return tarnel::readTopLevelAtom(file, "moov", maxMoovSize);
}

std::optional<PictureTag> readM4aPicture(const QString& path) { return Tarnel(readMoovAtom(path)).getPicture(); }

// Whole seconds, as the tag cache holds them; 0 when unknown.
qint64 wholeSeconds(std::optional<std::chrono::microseconds> duration) {
    return duration ? std::chrono::duration_cast<std::chrono::seconds>(*duration).count() : 0;
}

// The tags and the duration of a file by its extension. The tags fail only when the file cannot be
// read as a whole; a duration that cannot be read is 0, for the duration pass to measure.
ScannedTrack readTags(const QString& path, const QString& extension) {
    if (extension == m4a) {
        const Tarnel moov(readMoovAtom(path));
        return ScannedTrack{.path = path, .tags = moov.getCommonTags(), .durationSeconds = wholeSeconds(moov.getDuration())};
    }
    Mp3TagsAndDuration mp3 = readMp3TagsAndDuration(path);
    return ScannedTrack{.path = path, .tags = std::move(mp3.tags), .durationSeconds = wholeSeconds(mp3.duration)};
}

QString innerFailure(const QString& intro, const QString& path) {
    return intro + path + QStringLiteral(". ") + QLatin1Char('\n') + QStringLiteral("Inner exception: ") +
           exceptionText(std::current_exception());
}

// The track of a file read from its tags; none for a file that is neither ".mp3" nor ".m4a".
std::optional<ScannedTrack> readTrack(const QString& path) {
    const QString extension = getExtension(path);
    if (extension != mp3 && extension != m4a) return std::nullopt;
    try {
        ScannedTrack track = readTags(path, extension);
        if (!track.tags.title) track.tags.title = fileNameOf(path);
        return track;
    } catch (...) {
        gLogger().warn(innerFailure(QStringLiteral("Error in getting file "), path));
        return ScannedTrack{.path = path, .tags = Tags{.title = fileNameOf(path)}, .isUnreadable = true};
    }
}

// The track of a file from its cache record; only a cover is read from the file.
ScannedTrack trackFromRecord(const QString& path, const CachedRecord& record) {
    ScannedTrack track{.path = path, .tags = record.tags, .durationSeconds = record.duration};
    if (record.hasPicture) {
        try {
            if (record.extension == mp3) track.tags.picture = readMp3Picture(path);
            else if (record.extension == m4a) track.tags.picture = readM4aPicture(path);
        } catch (...) {
            gLogger().warn(innerFailure(QStringLiteral("Error in getting cached info of "), path));
            track.isUnreadable = true; // the next scan reads the file again
        }
    }
    track.isAsRecorded = !track.isUnreadable && record.tags.title && record.extension == getExtension(path) &&
                         record.hasPicture == track.tags.picture.has_value() && record.stamp.has_value();
    if (!track.tags.title) track.tags.title = fileNameOf(path);
    return track;
}

// The tracks of files[slice], from `records` where they hold the file's name and its stamp (a
// record without one is trusted once). Runs on a worker.
ScanAnswer readFiles(const QStringList& files, FileSlice slice, const FolderRecords* records) {
    ScanAnswer answer;
    answer.reserve(size_t(slice.count));
    CoverPool covers;
    for (qsizetype i = slice.start; i < slice.start + slice.count; ++i) {
        const QString& path = files.at(i);
        std::optional<ScannedTrack> track;
        const std::optional<FileStamp> stamp = FileStamp::of(path);
        const auto record = records ? records->constFind(fileNameOf(path)) : FolderRecords::const_iterator();
        if (records && record != records->constEnd() && (!record->stamp || record->stamp == stamp)) {
            track = trackFromRecord(path, *record);
        } else {
            track = readTrack(path);
        }
        if (!track) continue;
        track->stamp = stamp;
        if (auto& picture = track->tags.picture) {
            track->coverKey = coverKey(picture->bytes);
            covers.intern(*picture, track->coverKey);
        }
        answer.push_back(std::move(*track));
    }
    return answer;
}

// What the scan keeps of its answers besides the tracks.
struct ScanNotes {
    QSet<QString> unreadable;
    QHash<QString, FileStamp> stamps;
};

// The tracks of the answers in order, made on this thread, covers shared across answers. The
// answers are emptied as they are used, so their copies go while the tracks are made.
MusicItemList joinAnswers(std::vector<ScanAnswer>& answers, ScanNotes& notes) {
    size_t total = 0;
    for (const ScanAnswer& answer : answers) total += answer.size();
    MusicItemList tracks;
    tracks.reserve(qsizetype(total));
    notes.stamps.reserve(qsizetype(total));
    CoverPool covers;
    for (ScanAnswer& answer : answers) {
        for (ScannedTrack& scanned : answer) {
            if (scanned.tags.picture) covers.intern(*scanned.tags.picture, scanned.coverKey);
            if (scanned.isUnreadable) notes.unreadable.insert(scanned.path);
            if (scanned.stamp) notes.stamps.insert(scanned.path, *scanned.stamp);
            MusicItemPtr track = MusicItem::fromFile(scanned.path, std::move(scanned.tags));
            track->duration = std::chrono::seconds(scanned.durationSeconds);
            tracks.append(std::move(track));
        }
        ScanAnswer().swap(answer);
    }
    return tracks;
}

} // namespace

int scanWorkerCount(int processors) { return std::clamp(processors - 2, 1, 4); }

QList<FileSlice> scanSlices(qsizetype fileCount, int workers) {
    if (fileCount <= 0) return {};
    workers = std::max(workers, 1);
    if (fileCount < workers) return {FileSlice{0, fileCount}};
    const qsizetype chunk = fileCount / workers;
    QList<FileSlice> slices;
    for (qsizetype start = 0; start < fileCount; start += chunk) slices.append({start, std::min(chunk, fileCount - start)});
    return slices;
}

QCoro::Task<MusicItemList> getMusicItemsAsync(QStringList files) {
    const FileSlice all{0, files.size()};
    auto read = runOnWorkers<ScanAnswer>({[files = std::move(files), all] { return readFiles(files, all, nullptr); }}, 1);
    std::vector<ScanAnswer> answers = co_await std::move(read);
    ScanNotes notes;
    co_return joinAnswers(answers, notes);
}

FolderScan::FolderScan(CacheConfig cache, AudioPlayer& player, Hooks hooks, const QString& loggerPrefix, QObject* parent)
    : QObject(parent), _cache(cache), _writer(std::move(cache)), _audioPlayer(&player), _hooks(std::move(hooks)),
      _logger(loggerPrefix) {
    connect(&_writer, &CacheWriter::written, this, [this] { ++_cacheWrites; }, Qt::QueuedConnection);
}

QCoro::Task<> FolderScan::loadMusicItemsAsync(QString sourceDir, QStringList files) {
    _logger.blue(QStringLiteral("_loadMusicItemsAsync() - _isLoadingMusicItems ") +
                 (_isLoadingMusicItems ? QStringLiteral("true") : QStringLiteral("false")));
    if (_isLoadingMusicItems) {
        _logger.warn(QStringLiteral("Already loading music items. sourceDir: ") + sourceDir);
        co_return;
    }
    _isLoadingMusicItems = true;
    const QPointer<FolderScan> self(this);
    ScanNotes notes;
    bool isCacheUpToDate = false;
    try {
        _hooks.setMusicItems({});
        const int workers = scanWorkerCount(QThread::idealThreadCount());

        // The worker reads the cache file itself: it may hold megabytes of records.
        std::optional<CachedScan> cachedScan;
        if (QFile::exists(_cache.filepath())) {
            auto cached = runOnWorkers<std::optional<CachedScan>>(
                {[cache = _cache, sourceDir, files]() -> std::optional<CachedScan> {
                    const std::optional<FolderRecords> records = cache.readFolderRecords(sourceDir);
                    if (!records) return std::nullopt;
                    return CachedScan{readFiles(files, FileSlice{0, files.size()}, &*records), records->size()};
                }},
                1);
            std::vector<std::optional<CachedScan>> cachedAnswer = co_await std::move(cached);
            cachedScan = std::move(cachedAnswer.front());
            if (!self) co_return;
        }

        std::vector<ScanAnswer> answers;
        if (cachedScan) {
            isCacheUpToDate = cachedScan->isCacheUpToDate();
            answers.push_back(std::move(cachedScan->answer));
            _logger.log(QStringLiteral("Got music files from cache"));
        } else {
            std::vector<std::function<ScanAnswer()>> jobs;
            for (const FileSlice& slice : scanSlices(files.size(), workers)) {
                jobs.push_back([files, slice] { return readFiles(files, slice, nullptr); });
            }
            auto read = runOnWorkers<ScanAnswer>(std::move(jobs), workers);
            answers = co_await std::move(read);
            if (!self) co_return;
            _logger.log(QStringLiteral("Got music files without cache"));
        }
        MusicItemList tracks = joinAnswers(answers, notes);
        _stamps = std::move(notes.stamps);
        _hooks.setMusicItems(std::move(tracks));
    } catch (...) {
        if (self) _isLoadingMusicItems = false;
        throw;
    }
    ++_loadGeneration;
    // The scan is over before the pass starts: with every duration known, the pass runs to its end
    // (the cache write and the page reload) right here.
    _isLoadingMusicItems = false;
    startWithoutWaiting(_durationPassAsync(_loadGeneration, sourceDir, std::move(notes.unreadable), isCacheUpToDate),
                        QStringLiteral("_durationPassAsync"), _logger);
}

QCoro::Task<> FolderScan::_durationPassAsync(int generation, QString sourceDir, QSet<QString> unreadable,
                                             bool isCacheUpToDate) {
    const QPointer<FolderScan> self(this);
    const auto isCurrent = [&] { return self && self->_isCurrent(generation); };
    bool isChanged = false;
    for (const MusicItemPtr& track : _hooks.musicItems()) {
        if (track->duration.count() != 0) continue;
        if (!isCurrent()) co_return;
        auto fetch = track->fetchDurationAsync();
        co_await std::move(fetch);
        isChanged = isChanged || track->duration.count() != 0;
    }
    if (!isCurrent()) co_return;
    for (const MusicItemPtr& track : _hooks.musicItems()) {
        if (track->duration.count() != 0) continue;
        if (!isCurrent()) co_return;
        auto measure = _setDurationWithPlayer(track);
        co_await std::move(measure);
        isChanged = isChanged || track->duration.count() != 0;
    }
    if (!isCurrent()) co_return;
    _keepRecords(sourceDir, unreadable);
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
        track->duration = *duration;
        logger.log(QStringLiteral("Player \"") + track->id + QStringLiteral("\" duration: ") + durationText(*duration));
    } catch (...) {
        logger.error(QStringLiteral("Exception getting duration for ") + path + QStringLiteral(": ") +
                     exceptionText(std::current_exception()));
    }
}

void FolderScan::_keepRecords(const QString& sourceDir, const QSet<QString>& unreadable) {
    const MusicItemList tracks = _hooks.musicItems();
    _recordsFolder = sourceDir;
    _records.clear();
    _records.reserve(tracks.size());
    _recordAt.clear();
    _recordAt.reserve(tracks.size());
    for (const MusicItemPtr& track : tracks) {
        if (!track->filepath) continue;
        const QString& path = *track->filepath;
        const auto stamp = _stamps.constFind(path);
        const bool isStamped = stamp != _stamps.constEnd();
        if (unreadable.contains(path) && !isStamped) continue; // read again next time
        Tags tags = track->tags;
        const bool hasPicture = tags.picture.has_value();
        tags.picture.reset();
        _recordAt.insert(path, _records.size());
        _records.append(NamedRecord{fileNameOf(path),
                                    CachedRecord{.tags = std::move(tags),
                                                 .duration = track->durationInSeconds(),
                                                 .hasPicture = hasPicture,
                                                 .extension = track->extension,
                                                 .stamp = isStamped ? std::optional(*stamp) : std::nullopt}});
    }
}

bool FolderScan::updateDuration(const MusicItem& track) {
    if (!track.filepath) return false;
    const auto at = _recordAt.constFind(*track.filepath);
    if (at == _recordAt.constEnd()) return false;
    _records[*at].record.duration = track.durationInSeconds(); // a write still holding the old list keeps it
    _writer.schedule(_recordsFolder, _records);
    return true;
}

std::optional<QString> FolderScan::checkIsMusicItemsEmpty(const MusicItemList& tracks, const QString& sourceDir) {
    if (!tracks.isEmpty()) return std::nullopt;
    QString text = lang().phrase__no_music_in_folder;
    if (const int at = text.indexOf(QStringLiteral("{}")); at >= 0) text.replace(at, 2, sourceDir);
    _logger.warn(text);
    return text;
}
