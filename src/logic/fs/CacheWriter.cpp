#include "logic/fs/CacheWriter.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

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

void CacheWriter::schedule(const QString& folder, RecordList records) { schedule(folder, QList<RecordList>{std::move(records)}); }

void CacheWriter::schedule(const QString& folder, QList<RecordList> chunks) {
    {
        const std::lock_guard lock(_mutex);
        _pending.insert_or_assign(folder, std::move(chunks));
    }
    _wake.notify_one();
}

void CacheWriter::discardPending() {
    std::unique_lock lock(_mutex);
    _pending.clear();
    _idle.wait(lock, [this] { return !_isWriting; });
}

void CacheWriter::_run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _isStopping || !_pending.empty(); });
        if (_pending.empty()) return; // stopping with nothing left
        std::map<QString, QList<RecordList>> batch;
        batch.swap(_pending);
        _isWriting = true;
        lock.unlock();
        for (const auto& [folder, chunks] : batch) {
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
            Q_EMIT written(folder, ok);
        }
        batch.clear(); // the records go before the lock is taken again
        lock.lock();
        _isWriting = false;
        _idle.notify_all();
    }
}
