// LAN sync end to end between two headless copies (the tests' sync driver) in two network
// namespaces joined by a veth pair. Measured:
//  (a) after the second copy is activated, the time until each lists the other; goal 200 ms;
//  (b) Synchronize of 40 generated files of 5 MiB on one side (a few playlists on both, one in
//      conflict, answered "Mine") against a raw TCP copy of the same files between the same
//      namespaces, written to the same file system; goal at least 0.8x the raw throughput (also
//      shown: the raw copy syncing each file to disk, as the engine does before its rename);
//  (c) each copy's peak RSS against its idle RSS; goal: peak < idle + largest file + 32 MiB;
//  and the longest stall of each copy's event loop (the gap between ticks of a 10 ms timer).
//
// Usage (as root, needs `ip`): lan_sync_bench. Results go to stdout.
//
//   build/bench/lan_sync_bench            (as root: it makes the namespaces)
#include "testutil.h"
#include "udp/netns_helpers.h"
#include "ws/sync_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <tuple>

namespace {
constexpr qint64 MiB = 1024 * 1024;
constexpr int fileCount = 40;
constexpr qint64 fileSize = 5 * MiB;

bool sendAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

bool recvAll(int fd, char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size_t(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// The raw copy's sender: for each file, its name's length, its name, its size, its bytes.
int tcpSend(const QString& dir, const QString& ip, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    QByteArray buffer(int(MiB), Qt::Uninitialized);
    for (const QFileInfo& info : QDir(dir).entryInfoList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) return 1;
        const QByteArray name = info.fileName().toUtf8();
        const quint32 nameLength = quint32(name.size());
        const quint64 size = quint64(info.size());
        if (!sendAll(fd, reinterpret_cast<const char*>(&nameLength), sizeof nameLength) || !sendAll(fd, name.constData(), name.size()) ||
            !sendAll(fd, reinterpret_cast<const char*>(&size), sizeof size))
            return 1;
        for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0;)
            if (!sendAll(fd, buffer.constData(), n)) return 1;
    }
    ::close(fd);
    return 0;
}

// The raw copy's receiver: one connection, its files written into `dir`, each synced to disk when
// `durable`. Prints "ready" once it listens.
int tcpReceive(const QString& dir, int port, bool durable) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 1) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    const int fd = ::accept(server, nullptr, nullptr);
    QByteArray buffer(int(MiB), Qt::Uninitialized);
    for (quint32 nameLength; recvAll(fd, reinterpret_cast<char*>(&nameLength), sizeof nameLength);) {
        if (nameLength == 0 || nameLength > 255) return 1;
        QByteArray name(int(nameLength), Qt::Uninitialized);
        quint64 size = 0;
        if (!recvAll(fd, name.data(), nameLength) || !recvAll(fd, reinterpret_cast<char*>(&size), sizeof size)) return 1;
        if (name.contains('/')) return 1;
        QFile file(dir + QLatin1Char('/') + QString::fromUtf8(name));
        if (!file.open(QIODevice::WriteOnly)) return 1;
        for (qint64 left = qint64(size); left > 0;) {
            const qint64 chunk = std::min<qint64>(left, buffer.size());
            if (!recvAll(fd, buffer.data(), chunk) || file.write(buffer.constData(), chunk) != chunk) return 1;
            left -= chunk;
        }
        // The engine syncs every received file to disk before it renames it into place.
        if (durable && (!file.flush() || ::fsync(file.handle()) != 0)) return 1;
    }
    ::close(fd);
    ::close(server);
    return 0;
}


int fail(const char* what, const SyncDriver* a = nullptr, const SyncDriver* b = nullptr) {
    std::printf("FAILED: %s\n", what);
    if (a) std::printf("A:\n%s\n", qPrintable(a->report()));
    if (b) std::printf("B:\n%s\n", qPrintable(b->report()));
    return 1;
}

bool refreshStats(SyncDriver& d, const QString& command = QStringLiteral("stats")) {
    d.stats.clear();
    d.command(command);
    return d.waitFor([&] { return !d.stats.isEmpty(); }, 5000);
}

// Seconds of the raw TCP copy of A's audio files from A's namespace into a folder in B's.
double rawCopySeconds(const NetnsPair& net, const QString& from, const QString& into, bool durable) {
    const QString self = QCoreApplication::applicationFilePath();
    QProcess receiver;
    receiver.start(QStringLiteral("ip"), {"netns", "exec", net.nsB, self, "--tcp-recv", into, "18085", durable ? "durable" : "plain"});
    if (!receiver.waitForReadyRead(10000)) return -1;
    QElapsedTimer timer;
    timer.start();
    QProcess sender;
    sender.start(QStringLiteral("ip"), {"netns", "exec", net.nsA, self, "--tcp-send", from, net.ipB, "18085"});
    if (!sender.waitForFinished(120000) || sender.exitCode() != 0) return -1;
    if (!receiver.waitForFinished(120000) || receiver.exitCode() != 0) return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--tcp-recv")) return tcpReceive(args[2], args[3].toInt(), args[4] == "durable");
    if (args.size() == 5 && args[1] == QLatin1String("--tcp-send")) return tcpSend(args[2], args[3], args[4].toInt());

    NetnsPair net;
    const QString failure = net.make();
    if (!failure.isEmpty()) return fail(qPrintable(QStringLiteral("network namespaces cannot be made: ") + failure));

    SyncDriver a(net.nsA, QStringLiteral("Alpha"), net.ipA, QStringLiteral("self"));
    SyncDriver b(net.nsB, QStringLiteral("Beta"), net.ipB, QStringLiteral("partner"));
    if (!a.waitFor([&] { return a.at("ip") == net.ipA && b.at("ip") == net.ipB; })) return fail("drivers did not start", &a, &b);

    for (int i = 0; i < fileCount; ++i)
        if (!writeAll(a.music + QStringLiteral("/track%1.mp3").arg(i, 2, 10, QLatin1Char('0')), randomBytes(fileSize)))
            return fail("cannot write the files");
    writeAll(a.music + "/playlists/mix.m3u", "#EXTM3U\n../track00.mp3\n../track01.mp3\n");
    writeAll(a.music + "/playlists/both.m3u", "#EXTM3U\n../track02.mp3\n");
    writeAll(b.music + "/playlists/both.m3u", "#EXTM3U\n../track03.mp3\n");
    writeAll(b.music + "/playlists/road.m3u", "#EXTM3U\n../track04.mp3\n");

    // (a) discovery after the second activation.
    b.command(QStringLiteral("activate"));
    if (!b.waitFor([&] { return b.at("active") == "1"; })) return fail("B did not activate", &a, &b);
    QElapsedTimer discovery;
    discovery.start();
    a.command(QStringLiteral("activate"));
    if (!a.waitFor([&] { return a.candidateNames() == QStringList{"Beta"} && b.candidateNames() == QStringList{"Alpha"}; }))
        return fail("no discovery", &a, &b);
    const qint64 discoveryMs = discovery.elapsed();

    if (!refreshStats(a) || !refreshStats(b)) return fail("no stats", &a, &b);
    const qint64 idleA = a.stats.value("rss_kb").toLongLong(), idleB = b.stats.value("rss_kb").toLongLong();

    a.command(QStringLiteral("pair Beta"));
    if (!b.waitFor([&] { return b.at("candidates").contains('*'); })) return fail("no pair request", &a, &b);
    b.command(QStringLiteral("accept Alpha"));
    if (!a.waitFor([&] { return a.at("paired") == "1" && b.at("paired") == "1" && b.at("chosen") == "Alpha"; }))
        return fail("no pairing", &a, &b);

    // (b) Synchronize.
    refreshStats(a, QStringLiteral("stats reset"));
    refreshStats(b, QStringLiteral("stats reset"));
    QElapsedTimer syncing;
    syncing.start();
    a.command(QStringLiteral("sync"));
    if (!a.waitFor([&] { return a.at("reloads").toInt() >= 1 && b.at("reloads").toInt() >= 1 && a.at("syncing") == "0" &&
                                b.at("syncing") == "0"; },
                   300000))
        return fail("the run did not finish", &a, &b);
    const double syncSeconds = double(syncing.nsecsElapsed()) / 1e9;
    if (folderHashes(a.music) != folderHashes(b.music)) return fail("the folders differ after the run", &a, &b);
    if (!refreshStats(a) || !refreshStats(b)) return fail("no stats", &a, &b);

    QTemporaryDir rawInto(b.root.path() + QStringLiteral("/raw-XXXXXX"));
    const double rawSeconds = rawCopySeconds(net, a.music, rawInto.path(), false);
    if (rawSeconds <= 0) return fail("the raw copy failed");
    QTemporaryDir durableInto(b.root.path() + QStringLiteral("/durable-XXXXXX"));
    const double durableSeconds = rawCopySeconds(net, a.music, durableInto.path(), true);
    if (durableSeconds <= 0) return fail("the durable raw copy failed");
    for (int i = 0; i < fileCount; ++i) {
        const QString name = QStringLiteral("/track%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
        if (readAll(rawInto.path() + name) != readAll(a.music + name)) return fail("the raw copy differs");
    }

    const double mib = double(fileCount * fileSize) / double(MiB);
    const double syncRate = mib / syncSeconds, rawRate = mib / rawSeconds;
    const qint64 boundExtraKb = (fileSize + 32 * MiB) / 1024;
    std::printf("(a) discovery after the second activation: %lld ms (goal 200 ms)\n", qlonglong(discoveryMs));
    std::printf("(b) Synchronize %.0f MiB: %.2f s, %.1f MiB/s; raw TCP copy: %.2f s, %.1f MiB/s; ratio %.2f (goal 0.80)\n", mib,
                syncSeconds, syncRate, rawSeconds, rawRate, syncRate / rawRate);
    std::printf("    raw TCP copy syncing each file to disk as the engine does: %.2f s, %.1f MiB/s; ratio %.2f\n", durableSeconds,
                mib / durableSeconds, syncRate / (mib / durableSeconds));
    for (const auto& [side, idle, d] : {std::tuple{"A", idleA, &a}, std::tuple{"B", idleB, &b}}) {
        const qint64 peak = d->stats.value("peak_kb").toLongLong();
        std::printf("(c) %s: idle RSS %lld KiB, peak %lld KiB, bound %lld KiB (%s); longest event-loop stall in the run %s ms\n", side,
                    qlonglong(idle), qlonglong(peak), qlonglong(idle + boundExtraKb), peak < idle + boundExtraKb ? "met" : "MISSED",
                    qPrintable(d->stats.value("stall_ms")));
    }
    std::printf("conflict asked on A: %s\n", qPrintable(a.at("asked")));
    return 0;
}
