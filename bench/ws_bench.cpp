// LAN sync wire benchmark.
//
// Measures in one run:
//  - decoding the partner's lists (9,900 ".mp3" and 100 ".m3u" entries: 10,000 in all) and both
//    differences (download, clean) against an own list of the same shape, half of it shared;
//    goal: under 50 ms;
//  - the frame decoder alone on 200 MB of masked binary frames (1 MiB each) read in 64 KiB pieces;
//  - the same 200 MB arriving at our server end over 127.0.0.1.
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
//
//   build/bench/ws_bench
#include "bench_util.h"
#include "logic/ws/FileDTO.h"
#include "logic/ws/FileListInfoDTO.h"
#include "logic/ws/WebSocket.h"
#include "logic/ws/WsFrames.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {
using bench::report;
using bench::cpuMs;

constexpr int audioCount = 9900;
constexpr int playlistCount = 100;
// A minimum, not an exact amount: both stream benchmarks send the 16-frame buffer whole, so they
// go past it.
constexpr qint64 streamBytes = 200'000'000;
constexpr qsizetype frameSize = 1 << 20;
constexpr qsizetype pieceSize = 64 * 1024;



// Names from `first` on: the partner's start at 0, the own ones at half the count.
FileInfoList audioList(int first) {
    FileInfoList list;
    // Partner numbers run 0-9899 and own ones 4950-14849, so 4950-9899 are shared. The number
    // itself is in the name, which keeps names distinct although `i % 300` repeats.
    for (int i = first; i < first + audioCount; ++i)
        list.list.append({QStringLiteral("Artist %1 - Track number %2.mp3").arg(i % 300).arg(i), -1, {}});
    return list;
}

FileInfoList playlistList(int first, char salt) {
    FileInfoList list;
    for (int i = first; i < first + playlistCount; ++i) {
        // Odd playlists end in the salt, even ones in 'x'. Of the shared numbers 50-99, the 25 odd
        // ones thus have equal sizes on both sides but different digests.
        const QByteArray text = "#EXTM3U\n" + QByteArray::number(i) + (i % 2 ? salt : 'x');
        list.list.append({QStringLiteral("Playlist %1.m3u").arg(i), text.size(),
                          QCryptographicHash::hash(text, QCryptographicHash::Sha256)});
    }
    return list;
}

void benchLists() {
    // Encoded before the clock starts, so that only the decoding and the differences are timed.
    const QByteArray partnerAudio = audioList(0).toBytes();
    const QByteArray partnerPlaylists = playlistList(0, 'p').toBytes();
    const FileInfoList ownAudio = audioList(audioCount / 2);
    const FileInfoList ownPlaylists = playlistList(playlistCount / 2, 'o');
    QList<double> runs, cpuRuns;
    qsizetype fetched = 0, cleaned = 0;
    // An odd number of runs leaves one middle value after sorting: index 21 / 2 = 10.
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = cpuMs();
        const FileInfoList audio = FileInfoList::fromBytes(partnerAudio, syncKind::mp3);
        const FileInfoList playlists = FileInfoList::fromBytes(partnerPlaylists, syncKind::m3u);
        fetched = downloadDifference(syncKind::mp3, audio, ownAudio, syncPriority::partner).list.size() +
                  downloadDifference(syncKind::m3u, playlists, ownPlaylists, syncPriority::partner).list.size();
        // The own list comes first here, while `downloadDifference` takes the partner's first.
        cleaned = cleanDifference(ownAudio, audio).list.size() + cleanDifference(ownPlaylists, playlists).list.size();
        runs.append(clock.nsecsElapsed() / 1e6);
        cpuRuns.append(cpuMs() - cpuStart);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(cpuRuns.begin(), cpuRuns.end());
    // `arg` fills the lowest-numbered marker left, so the calls follow the numbers and not the
    // places in the text: %8, the CPU median, comes last.
    report(QStringLiteral("lists: %1 + %2 bytes, %3 entries; decode + download + clean differences: median %4 ms, "
                          "worst %5 ms, median CPU %8 ms (goal < 50 ms); %6 to fetch, %7 to clean")
               .arg(partnerAudio.size())
               .arg(partnerPlaylists.size())
               .arg(audioCount + playlistCount)
               .arg(runs[runs.size() / 2], 0, 'f', 2)
               .arg(runs.last(), 0, 'f', 2)
               .arg(fetched)
               .arg(cleaned)
               .arg(cpuRuns[cpuRuns.size() / 2], 0, 'f', 2));
}

// 16 masked 1 MiB frames, one after the other.
QByteArray maskedFrames() {
    QByteArray payload(frameSize, Qt::Uninitialized);
    // 131 is odd, so the low byte runs through all 256 values before it repeats: 7, 138, 13 and so
    // on.
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 131 + 7);
    QByteArray frames;
    for (int i = 0; i < 16; ++i) frames += ws::encodeFrame(ws::Role::client, ws::binary, payload);
    return frames;
}

class Counter : public ws::FrameDecoder::Events {
public:
    qint64 bytes = 0;
    quint8 checksum = 0;
    void messageStarted(ws::Opcode) override {}
    void messagePart(QByteArrayView part) override {
        bytes += part.size();
        // `back()` needs a non-empty part. One byte per part keeps the counting cheap beside the
        // decoding; the checksum therefore depends on how the payload is split, and changes with
        // `pieceSize`.
        checksum ^= quint8(part.back());
    }
    void messageEnded() override {}
    void control(ws::Opcode, const QByteArray&) override {}
};

void benchDecoder(const QByteArray& frames) {
    Counter counter;
    ws::FrameDecoder decoder(ws::Role::server, counter);
    qint64 fed = 0;
    QElapsedTimer clock;
    clock.start();
    // Tested only between whole passes, so the stream always stops at the end of a frame. With 14
    // header bytes a frame, a pass is 16,777,440 bytes, and 12 passes are needed.
    while (fed < streamBytes) {
        for (qsizetype at = 0; at < frames.size(); at += pieceSize) {
            // The headers make the buffer no multiple of 64 KiB: after 256 full pieces a last one
            // of 224 bytes remains.
            const qsizetype piece = std::min(pieceSize, frames.size() - at);
            decoder.feed(QByteArrayView(frames).sliced(at, piece));
            fed += piece;
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The rate counts payload only, while `fed` also counts headers.
    report(QStringLiteral("frame decoder: %1 MB of payload in %2 s: %3 MB/s (failed: %4, checksum %5)")
               .arg(counter.bytes / 1e6, 0, 'f', 0)
               .arg(seconds, 0, 'f', 3)
               .arg(counter.bytes / 1e6 / seconds, 0, 'f', 0)
               .arg(decoder.failed())
               .arg(counter.checksum));
}

void benchLoopback(const QByteArray& frames) {
    QTcpServer server;
    // Port 0 lets the system choose a free port, which `serverPort()` then gives.
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QEventLoop loop;
    QObject::connect(&server, &QTcpServer::newConnection, &loop, &QEventLoop::quit);
    loop.exec();
    // No HTTP handshake takes place: the first bytes the sender writes are already frames.
    WebSocket end(server.nextPendingConnection(), ws::Role::server);
    qint64 received = 0, written = 0;
    // Rounded down to whole buffers plus one: 11 + 1 = 12. The extra one makes up for the headers,
    // which `received` doesn't count.
    const qint64 total = (streamBytes / frames.size() + 1) * frames.size();
    QObject::connect(&end, &WebSocket::binaryPart, [&](QByteArrayView part) { received += part.size(); });
    QObject::connect(&end, &WebSocket::binaryEnded, [&] {
        if (received >= streamBytes) loop.quit();
    });
    // Keep a few MB in flight, as a sender streaming a file does.
    auto refill = [&] {
        // The limit is 8 MiB, tested before a write of about 16.8 MB, so up to some 25 MB can be
        // queued.
        while (written < total && sender.bytesToWrite() < 8 * pieceSize * 16) {
            sender.write(frames);
            written += frames.size();
        }
    };
    // The connection holds a copy of the lambda, but its captures are references, so both share
    // `written`.
    QObject::connect(&sender, &QTcpSocket::bytesWritten, refill);
    QElapsedTimer clock;
    clock.start();
    // The first write has to be made by hand, as `bytesWritten` comes only after data has gone
    // out.
    refill();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    report(QStringLiteral("over 127.0.0.1 into our server end: %1 MB in %2 s: %3 MB/s")
               .arg(received / 1e6, 0, 'f', 0)
               .arg(seconds, 0, 'f', 3)
               .arg(received / 1e6 / seconds, 0, 'f', 0));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchLists();
    const QByteArray frames = maskedFrames();
    benchDecoder(frames);
    benchLoopback(frames);
    return 0;
}
