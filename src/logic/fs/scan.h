#pragma once

#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/fs/CacheWriter.h"
#include "logic/fs/cache.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AudioPlayer;

// Where the records of a scan stand: (hash of the track's path, index of its record counted over
// the chunks), sorted: smaller than a hash table by path, and there is a record beside every track.
using RecordIndex = std::vector<std::pair<size_t, qsizetype>>;

// Tag-reading workers for a machine with `processors` processors: two are left to the rest of the
// system, at most 4, at least 1.
int scanWorkerCount(int processors);

// The files [start, start + count) of a file list.
struct FileSlice {
    qsizetype start = 0;
    qsizetype count = 0;
    bool operator==(const FileSlice&) const = default;
};

// How `fileCount` files are cut into slices for `workers` workers, which take them one at a time
// from one queue: consecutive slices of fileCount / (8 * workers) files (rounded up), at least 1
// and at most 32, from the start, the last one taking what is left. Files slow to read that stand
// together (an album that must be walked to its end) are so shared by every worker, whatever the
// folder's order. Fewer files than workers, or one worker, make a single slice; no files none.
// 10 files over 4 workers give ten slices of one, 1,000 over 4 31 of 32 and one of 8.
QList<FileSlice> scanSlices(qsizetype fileCount, int workers);

// The tracks of the ".mp3" and ".m4a" files among `files` (extensions compared exactly), in file
// order, read on a worker of their own. A file that cannot be read or parsed is logged and listed
// under its file name.
QCoro::Task<MusicItemList> getMusicItemsAsync(QStringList files);

// Drops the values on a worker of the thread pool: freeing a library of many tracks (or its
// records) takes longer than the interface thread may stall.
template <class... T> void releaseOnWorker(T&&... values) {
    QThreadPool::globalInstance()->start([... kept = std::forward<T>(values)]() mutable {});
}

// The library scan of a file-system source: reads the tags of a folder's audio files on
// short-lived workers (from the tag cache where it describes the folder), hands the tracks to the
// source, then measures the missing durations and stores them in the cache.
//
// The workers read the files (or the cache file and the files' stamps), make the tracks, sort them
// and make their cache records; the interface thread only takes the result, so it never stalls on
// a large library and never waits on a worker. Covers of tracks made from the cache stay in their
// files until first asked for (MusicItem::picture()); identical covers are held once.
class FolderScan : public QObject {
public:
    // What the scan needs of its source; all run on the interface thread.
    struct Hooks {
        // Replaces the library: by an empty list when a scan starts, by the tracks read when it
        // ends (in file order, or in title order with isTitleOrder).
        std::function<void(MusicItemList)> setMusicItems;
        // The library as it is now.
        std::function<MusicItemList()> musicItems;
        // The durations were stored: reload and redraw the current page.
        std::function<void()> reloadPage;
        // The tracks come sorted by upper-cased title (equal titles in file order), as the source
        // shows them.
        bool isTitleOrder = false;
    };
    // What the workers hand over (see scan.cpp).
    struct Result;

    // `player` measures durations only and must outlive the scan's use of it (it is watched, so a
    // player that goes away ends the duration pass). `loggerPrefix` is the source's own.
    FolderScan(CacheConfig cache, AudioPlayer& player, Hooks hooks, const QString& loggerPrefix,
               QObject* parent = nullptr);
    ~FolderScan() override;

    // Reads the tags of `files` (the folder's audio files, as listed) and hands the tracks to
    // setMusicItems; then starts the duration pass without waiting for it. A call while a scan runs
    // only logs a warning. A failure of a worker as a whole passes to the caller; a bad file or a
    // damaged cache never fails the scan.
    QCoro::Task<> loadMusicItemsAsync(QString sourceDir, QStringList files);
    // The same for the files `listFiles` answers, run on a worker once the scan has begun (listing
    // a large folder takes longer than the interface thread may stall). Answers the files listed;
    // none when the call was refused.
    QCoro::Task<QStringList> loadListedMusicItemsAsync(QString sourceDir, std::function<QStringList()> listFiles);

    // A scan runs (not its duration pass).
    bool isLoadingMusicItems() const { return _isLoadingMusicItems; }
    // Number of the latest completed scan; a duration pass stores its results only while its scan
    // is the latest.
    int loadGeneration() const { return _loadGeneration; }

    // Writes of the cache that have ended (counted on this thread).
    int cacheWriteCount() const { return _cacheWrites; }
    // Cache writes not yet done are dropped (the cache file is about to be deleted).
    // A duration write waiting hears false.
    void discardCacheWrites();
    // Stores a duration learnt while playing in the track's record and schedules a write; false
    // when the latest scan holds no record of the track. `written`, when given, hears later on
    // this thread whether the write that holds the record went to the file.
    bool updateDuration(const MusicItem& track, std::function<void(bool written)> written = {});

    // The text shown for a folder without music, logged as a warning; none when `tracks` is not empty.
    std::optional<QString> checkIsMusicItemsEmpty(const MusicItemList& tracks, const QString& sourceDir);

private:
    // The tracks and records of the folder's files, made on workers from `records` (the folder's
    // entry in the cache; null without one) where they describe a file.
    // `stamps` (null when not taken yet) holds the files' stamps by index.
    QCoro::Task<Result> _readFolderAsync(QStringList files, std::shared_ptr<const FolderRecordPieces> records,
                                         std::shared_ptr<const std::vector<std::optional<FileStamp>>> stamps);
    // Every zero duration: first from the MP3 frames, then with the player; then the cache write
    // (none when nothing would change) and the page reload, unless a newer scan started meanwhile.
    QCoro::Task<> _durationPassAsync(int generation, QString sourceDir, bool isCacheUpToDate);
    QCoro::Task<> _setDurationWithPlayer(MusicItemPtr track);
    // The track's duration into its record; false without one.
    bool _setRecordDuration(const MusicItem& track);
    bool _isCurrent(int generation) const { return _loadGeneration == generation; }

    CacheConfig _cache;
    CacheWriter _writer;
    QString _recordsFolder;              // the folder `_records` describe
    QList<RecordList> _records;          // of the latest scan in chunks, durations as learnt since
    RecordIndex _recordAt;               // where the records stand
    int _cacheWrites = 0;
    struct WriteWait {
        QString folder;
        quint64 number; // the schedule that holds the record
        std::function<void(bool)> heard;
    };
    QList<WriteWait> _writeWaits;
    // Answers, and forgets, the waits that `isAnswered` picks.
    void _answerWriteWaits(const std::function<bool(const WriteWait&)>& isAnswered, bool written);
    QPointer<AudioPlayer> _audioPlayer;
    Hooks _hooks;
    Logger _logger;
    bool _isLoadingMusicItems = false;
    int _loadGeneration = 0;
};
