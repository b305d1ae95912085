#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

// Small pieces every benchmark prints and measures with.
namespace bench {

// One line to stderr at once, so it interleaves sanely with the program's own log.
inline void report(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// This thread's CPU time: on a shared machine it tells the work apart from waiting for a core.
inline double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The machine's load average over 1, 5 and 15 minutes.
inline QString loadAverage() {
    double load[3] = {};
    if (getloadavg(load, 3) != 3) return QStringLiteral("?");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The peak resident size starts again from the current one.
inline void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// Waits with the event loop running (a server of this process may be the one it talks to).
inline QCoro::Task<> waitForProcess(QProcess& process) {
    if (process.state() != QProcess::NotRunning) co_await qCoro(&process, &QProcess::finished);
}

} // namespace bench
