#pragma once

#include "logic/fs/cache.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// Writes folder entries of the tag cache on a thread of its own, so the interface thread never
// waits on a write. Entries scheduled while a write runs are coalesced: each folder's latest
// records win. Destroying the writer writes what is pending first. What a write logs reaches the
// log file through the thread the writer belongs to.
class CacheWriter : public QObject {
    Q_OBJECT
public:
    explicit CacheWriter(CacheConfig cache, QObject* parent = nullptr);
    ~CacheWriter() override;
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    // Replaces the folder's entry by `records` (a snapshot: the list is shared, not copied) soon.
    // Answers the schedule's number: the first `written` of the folder with a number as high holds it.
    quint64 schedule(const QString& folder, RecordList records);
    // The same for records held in chunks, one after the other: a change to a large library then
    // copies one chunk, not every record, while a write still holds the old list.
    quint64 schedule(const QString& folder, QList<RecordList> chunks);
    // Drops what is pending and waits for a write under way to end, so that a deleted cache file
    // is not written back.
    void discardPending();

Q_SIGNALS:
    // A folder's entry was written (or failed, with a log line), holding every schedule of the
    // folder up to the number `upTo`; emitted on the writer's thread.
    void written(const QString& folder, bool ok, quint64 upTo);

private:
    void _run();

    CacheConfig _cache;
    std::mutex _mutex;
    std::condition_variable _wake;
    struct Pending {
        QList<RecordList> chunks;
        quint64 number = 0; // of the latest schedule
    };
    std::map<QString, Pending> _pending;    // guarded by _mutex
    quint64 _scheduled = 0;                 // guarded by _mutex
    bool _isStopping = false;               // guarded by _mutex
    bool _isWriting = false;                // guarded by _mutex
    std::condition_variable _idle;          // a batch has ended
    std::thread _thread;
};
