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

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// Writes to one console stream on the thread that logs, where the system can make the write
// fail rather than wait: a pipe, a socket or /dev/null through RWF_NOWAIT, a terminal through a
// description of its own opened non-blocking (the shell's is left as it is). A line then costs
// what it costs a plain program; waking the writer's thread for it would cost several times more.
class NoWaitWrite {
public:
    static constexpr qsizetype unavailable = -1;
    static constexpr qsizetype failed = -2;

    // Answers the bytes written (0 when the console would make it wait), `failed` when the
    // console refused them, or `unavailable` when this console has no write that cannot wait.
    qsizetype write(int fd, QByteArrayView bytes) {
        // RWF_NOWAIT goes to whatever fd stands for now; the other ways depend on what it was.
        if (_how != How::flag && !look(fd)) return unavailable;
        if (_how == How::none) return unavailable;
        for (;;) {
            ssize_t n = 0;
            if (_how == How::flag) {
                iovec piece{const_cast<char*>(bytes.data()), size_t(bytes.size())};
                n = ::pwritev2(fd, &piece, 1, -1, RWF_NOWAIT);
            } else {
                n = ::write(_ownFd, bytes.data(), size_t(bytes.size()));
            }
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            if (_how == How::flag && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
                // The kernel has no such write for this console; fd may stand for a terminal now.
                _isFor = false;
                if (!look(fd)) return unavailable;
                if (_how == How::flag) _how = How::none;
                if (_how == How::none) return unavailable;
                continue;
            }
            return failed;
        }
    }

private:
    enum class How { none, flag, ownDescription };

    // Chooses again when fd stands for another file than it did; false when it cannot tell.
    bool look(int fd) {
        struct stat now {};
        if (::fstat(fd, &now) != 0) return false;
        if (!_isFor || now.st_dev != _dev || now.st_ino != _ino || now.st_rdev != _rdev) choose(fd, now);
        return true;
    }

    void choose(int fd, const struct stat& now) {
        if (_ownFd >= 0) ::close(std::exchange(_ownFd, -1));
        _isFor = true;
        _dev = now.st_dev;
        _ino = now.st_ino;
        _rdev = now.st_rdev;
        _how = How::flag; // its first refusal tells whether the kernel has it for this console
        if (S_ISCHR(now.st_mode) && ::isatty(fd)) {
            // A terminal has no RWF_NOWAIT. Setting O_NONBLOCK on fd itself would change the
            // shell's description too; a second one of the same terminal is this process's own.
            const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
            _ownFd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            _how = _ownFd >= 0 ? How::ownDescription : How::none;
        }
    }

    bool _isFor = false;
    dev_t _dev = 0;
    ino_t _ino = 0;
    dev_t _rdev = 0;
    How _how = How::none;
    int _ownFd = -1;
};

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
        const int index = indexOf(stream);
        qint64& dropped = _dropped[index];
        // With nothing before it, a line the console takes at once needs no writer.
        if (_isIdle && _queue.empty() && dropped == 0 && _failed[index] == 0) {
            const qsizetype written = _noWait[index].write(fdOf(stream), lines);
            if (written == lines.size() || written == NoWaitWrite::failed) {
                if (written == NoWaitWrite::failed) _failed[index] += count;
                ++_added;
                ++_handled;
                return;
            }
            // What is left waits for the writer, which may wait on the console.
            if (written > 0) lines = lines.sliced(written);
        }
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
    // Lines a write failed on, per stream: the writer's own while it runs, the lines' writers'
    // (under the mutex) while it is idle.
    qint64 _failed[2] = {0, 0};
    NoWaitWrite _noWait[2];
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
