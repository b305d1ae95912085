/*
 * Passes folder records from callers to one worker thread through a map guarded by a mutex.
 * schedule() puts the newest records under the folder's key and wakes the worker; _run() takes the
 * whole map as a batch, writes it with the lock released and reports each folder through
 * `written`. Scheduling therefore waits for the lock, not for the disk.
 */
#include "logic/fs/CacheWriter.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

// _thread is the last member declared, so the mutex, map and flags exist before _run() uses them.
CacheWriter::CacheWriter(CacheConfig cache, QObject* parent)
    : QObject(parent), _cache(std::move(cache)), _thread([this] { _run(); }) {}

CacheWriter::~CacheWriter() {
    {
        const std::lock_guard lock(_mutex);
        _isStopping = true;
    }
    _wake.notify_one();
    _thread.join(); // quitting: the pending entries are written first
}

quint64 CacheWriter::schedule(const QString& folder, RecordList records) {
    return schedule(folder, QList<RecordList>{std::move(records)});
}

quint64 CacheWriter::schedule(const QString& folder, QList<RecordList> chunks) {
    quint64 number = 0;
    {
        const std::lock_guard lock(_mutex);
        number = ++_scheduled;
        // On a new writer, scheduling folders A, B, A before the worker wakes leaves two entries,
        // A's with number 3.
        _pending.insert_or_assign(folder, Pending{std::move(chunks), number});
    }
    _wake.notify_one();
    return number;
}

void CacheWriter::discardPending() {
    std::unique_lock lock(_mutex);
    _pending.clear();
    // Clearing the map does not reach a batch _run() has already swapped out, hence the wait.
    _idle.wait(lock, [this] { return !_isWriting; });
}

void CacheWriter::_run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _isStopping || !_pending.empty(); });
        if (_pending.empty()) return; // stopping with nothing left
        std::map<QString, Pending> batch;
        batch.swap(_pending);
        _isWriting = true;
        lock.unlock();
        for (const auto& [folder, pending] : batch) {
            const QList<RecordList>& chunks = pending.chunks;
            bool ok = false;
            QByteArray lines; // a failed write is told in the log file too
            {
                const Logger::FileRelay relay(lines);
                try {
                    RecordList records = chunks.value(0);
                    for (qsizetype i = 1; i < chunks.size(); ++i) records.append(chunks.at(i));
                    ok = _cache.writeFolderRecords(records, folder);
                } catch (...) { // nothing may leave the thread
                    gLogger().error(QStringLiteral("Cache writer: ") + exceptionText(std::current_exception()));
                }
            }
            if (!lines.isEmpty())
                QMetaObject::invokeMethod(this, [lines] { Logger::appendRelayed(lines); }, Qt::QueuedConnection);
            // Emitted without the lock, so a directly connected slot may call schedule();
            // discardPending() there would wait for this same batch forever.
            Q_EMIT written(folder, ok, pending.number);
        }
        batch.clear(); // the records go before the lock is taken again
        lock.lock();
        _isWriting = false;
        _idle.notify_all();
    }
}
