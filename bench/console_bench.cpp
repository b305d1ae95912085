// The console's cost per logged line: a line written in place on the thread that logs (fwrite and
// fflush on stdout, as a plain program does) against Logger::log, which queues it for the console
// writer's thread. stdout is /dev/null, a pipe that a reader thread drains, or a terminal (a pty
// that a reader thread drains). Lines come back to back ("burst") and one every 500 µs ("sparse",
// like playing: each line then wakes the writer). Reports, per line, the logging thread's wall time
// and the whole process's CPU time (the writer's and the reader's included), median of 5 runs; the
// log file is off, so only the console counts.
//
//   build/bench/console_bench
#include "bench_util.h"
#include "logic/Console.h"
#include "logic/Logger.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;

double processCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e9) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e3;
}

struct Result {
    double wallNs;
    double cpuNs;
};

// The console under test on fd 1, with a thread that reads it as fast as it comes.
class Console {
public:
    explicit Console(const char* kind) {
        _saved = ::dup(STDOUT_FILENO);
        int target = -1;
        if (QByteArray(kind) == "/dev/null") {
            target = ::open("/dev/null", O_WRONLY);
        } else if (QByteArray(kind) == "pipe") {
            int fds[2];
            if (::pipe(fds) != 0) std::abort();
            _read = fds[0];
            target = fds[1];
        } else {
            _read = ::posix_openpt(O_RDWR | O_NOCTTY);
            ::grantpt(_read);
            ::unlockpt(_read);
            target = ::open(::ptsname(_read), O_RDWR | O_NOCTTY);
        }
        ::dup2(target, STDOUT_FILENO);
        ::close(target);
        if (_read >= 0)
            _reader = std::thread([this] {
                char buffer[65536];
                // The console writer may keep a terminal open past its run: the reader ends once
                // told and nothing is left, not at the end of the stream.
                for (;;) {
                    pollfd ready{_read, POLLIN, 0};
                    if (::poll(&ready, 1, 20) > 0 && ::read(_read, buffer, sizeof buffer) > 0) continue;
                    if (_ended || (ready.revents & (POLLHUP | POLLERR))) return;
                }
            });
    }
    ~Console() {
        std::fflush(stdout);
        flushConsole(10s, 10s);
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
        _ended = true;
        if (_reader.joinable()) _reader.join();
        if (_read >= 0) ::close(_read);
    }

private:
    int _saved = -1;
    int _read = -1;
    std::atomic<bool> _ended{false};
    std::thread _reader;
};

template <typename Write>
Result measure(const char* kind, bool sparse, int lines, Write write) {
    std::vector<double> walls, cpus;
    for (int run = 0; run < 5; ++run) {
        Console console(kind);
        double wall = 0;
        const double cpuStart = processCpuNs();
        for (int i = 0; i < lines; ++i) {
            QElapsedTimer timer;
            timer.start();
            write(i);
            wall += double(timer.nsecsElapsed());
            if (sparse) std::this_thread::sleep_for(500us);
        }
        std::fflush(stdout);
        flushConsole(10s, 10s);
        walls.push_back(wall / lines);
        cpus.push_back((processCpuNs() - cpuStart) / lines);
    }
    return {bench::median(walls), bench::median(cpus)};
}
} // namespace

int main() {
    Logger::setLogLevels(false, false, false, false, false);
    Logger logger(QStringLiteral("📙 Playback: "));
    const QString text = QStringLiteral("setCurrentTrack: /home/user/Music/Artist/Album/07 A title of some length.mp3 at 0 ms");
    const auto inPlace = [&](int i) {
        const QByteArray bytes = (logger.prefix() + text + QString::number(i) + QStringLiteral("\x1b[0m")).toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    const auto queued = [&](int i) { logger.log(text + QString::number(i)); };
    // The sleep's own CPU, taken off the sparse runs' figures.
    const Result idle = measure("/dev/null", true, 2000, [](int) {});
    for (const char* kind : {"/dev/null", "pipe", "terminal"}) {
        for (bool sparse : {false, true}) {
            const int lines = sparse ? 2000 : 20000;
            const Result before = measure(kind, sparse, lines, inPlace);
            const Result after = measure(kind, sparse, lines, queued);
            const double idleCpu = sparse ? idle.cpuNs : 0;
            bench::report(QStringLiteral("%1, %2: in place %3 ns wall, %4 ns CPU per line; queued %5 ns wall, %6 ns CPU per line")
                              .arg(QLatin1String(kind), sparse ? QStringLiteral("sparse") : QStringLiteral("burst"))
                              .arg(before.wallNs, 0, 'f', 0)
                              .arg(before.cpuNs - idleCpu, 0, 'f', 0)
                              .arg(after.wallNs, 0, 'f', 0)
                              .arg(after.cpuNs - idleCpu, 0, 'f', 0));
        }
    }
    return 0;
}
