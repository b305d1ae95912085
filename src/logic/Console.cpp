#include "logic/Console.h"

#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

struct Entry {
    ConsoleStream stream;
    QByteArray bytes;
    qint64 lines = 0;
    // A note for this many lines dropped before it (its text is made when it is written).
    qint64 droppedNote = 0;
};

int fdOf(ConsoleStream stream) { return stream == ConsoleStream::out ? STDOUT_FILENO : STDERR_FILENO; }
int indexOf(ConsoleStream stream) { return stream == ConsoleStream::out ? 0 : 1; }

// Writes all of `bytes`; answers how many were written before a failure.
qsizetype writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

class Writer {
public:
    Writer() {
        try {
            std::thread([this] { run(); }).detach();
            _hasThread = true;
        } catch (const std::system_error&) {
            // No thread to spare: the console is written in place, as a plain program does.
        }
    }

    void add(QByteArrayView lines, ConsoleStream stream) {
        const qint64 count = qint64(lines.count('\n'));
        if (!_hasThread) {
            writeAll(fdOf(stream), lines.toByteArray());
            return;
        }
        std::lock_guard lock(_mutex);
        qint64& dropped = _dropped[indexOf(stream)];
        if (_queuedBytes + lines.size() > maxQueuedConsoleBytes) {
            dropped += count;
        } else {
            if (dropped > 0) _queue.push_back({stream, {}, 0, std::exchange(dropped, 0)});
            _queue.push_back({stream, lines.toByteArray(), count, 0});
            _queuedBytes += lines.size();
            ++_added;
        }
        if (_isIdle) {
            _lastProgress = Clock::now(); // it starts now: a flush waits for it
            _wake.notify_one();
        }
    }

    bool flush(std::chrono::milliseconds stall, std::chrono::milliseconds limit) {
        if (!_hasThread) return true;
        std::unique_lock lock(_mutex);
        const std::uint64_t target = _added;
        const auto end = Clock::now() + limit;
        for (;;) {
            if (_handled >= target) return true;
            const auto now = Clock::now();
            if (now >= end || now - _lastProgress >= stall) return false;
            _progress.wait_until(lock, std::min(end, _lastProgress + stall));
        }
    }

private:
    void run() {
        std::unique_lock lock(_mutex);
        for (;;) {
            _isIdle = true;
            _wake.wait(lock, [this] { return !_queue.empty() || _dropped[0] > 0 || _dropped[1] > 0; });
            _isIdle = false;
            std::deque<Entry> batch = std::exchange(_queue, {});
            // What was dropped after the last line queued is told after it.
            for (ConsoleStream stream : {ConsoleStream::out, ConsoleStream::err})
                if (qint64& dropped = _dropped[indexOf(stream)]; dropped > 0)
                    batch.push_back({stream, {}, 0, std::exchange(dropped, 0)});
            _queuedBytes = 0;
            _lastProgress = Clock::now();
            lock.unlock();
            std::uint64_t handled = 0;
            while (!batch.empty()) {
                // One write for the lines that follow each other on one stream; each piece's end
                // in it and its lines, to count what a failed write missed.
                const ConsoleStream stream = batch.front().stream;
                qint64& failed = _failed[indexOf(stream)];
                QByteArray run;
                std::vector<std::pair<qsizetype, qint64>> pieces;
                if (failed > 0) {
                    run = consoleDroppedNote(failed);
                    pieces.emplace_back(run.size(), failed);
                }
                while (!batch.empty() && batch.front().stream == stream) {
                    Entry& entry = batch.front();
                    if (entry.droppedNote > 0) {
                        run += consoleDroppedNote(entry.droppedNote);
                        pieces.emplace_back(run.size(), entry.droppedNote);
                    } else {
                        run += entry.bytes;
                        pieces.emplace_back(run.size(), entry.lines);
                        ++handled;
                    }
                    batch.pop_front();
                }
                const qsizetype written = writeAll(fdOf(stream), run);
                // A piece not written whole is missed (a note stands for the lines it counts).
                failed = 0;
                for (const auto& [pieceEnd, lines] : pieces)
                    if (pieceEnd > written) failed += lines;
                lock.lock();
                _lastProgress = Clock::now();
                lock.unlock();
            }
            lock.lock();
            _handled += handled;
            _progress.notify_all();
        }
    }

    bool _hasThread = false;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _progress;
    std::deque<Entry> _queue;
    qsizetype _queuedBytes = 0;
    // Lines the queue had no room for, per stream, since the last note of them.
    qint64 _dropped[2] = {0, 0};
    // Lines a write failed on, per stream (the writer's own).
    qint64 _failed[2] = {0, 0};
    bool _isIdle = false;
    // Lines given, and lines written or dropped: a flush waits for the one to reach the other.
    std::uint64_t _added = 0;
    std::uint64_t _handled = 0;
    Clock::time_point _lastProgress = Clock::now();
};

// Made on first use and never destroyed: the writer's thread may still be inside a write while
// the process ends, static destructors included.
Writer& writer() {
    static Writer* const instance = [] {
        auto* w = new Writer;
        // A normal end lets a console that takes lines have the last ones.
        std::atexit([] { flushConsole(); });
        return w;
    }();
    return *instance;
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    writeConsole(qFormatLogMessage(type, context, message).toLocal8Bit() + '\n', ConsoleStream::err);
    if (type == QtFatalMsg) flushConsole();
}
} // namespace

void writeConsole(QByteArrayView lines, ConsoleStream stream) { writer().add(lines, stream); }

bool flushConsole(std::chrono::milliseconds stall, std::chrono::milliseconds limit) { return writer().flush(stall, limit); }

QByteArray consoleDroppedNote(qint64 count) {
    return "\x1b[33m" + QByteArray::number(count) + " lines could not be written to the console\x1b[0m\n";
}

void routeQtMessagesToConsole() { qInstallMessageHandler(onQtMessage); }
