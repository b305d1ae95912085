// From play to the player's "playing" state for a 60-minute VBR MP3 without a Xing or VBRI frame,
// on the real GStreamer player into a fake sink: the first play of a track whose length only an
// older tag cache gave (whole seconds: the frames are walked), then the second play of the same
// track (its length measured: nothing is walked), with the page cache warm and cold. The bytes the
// process read during each play tell whether the frames were walked: a walk reads the whole file.
//
//   play_length_bench [file] [rounds]   the file is made (or reused when it exists)
//
// Cold: as root the page cache is dropped (/proc/sys/vm/drop_caches), else the file's pages are
// let go with posix_fadvise. Results go to stderr; the system's own log lines go to stdout.
#include "StubSource.h"
#include "bench_util.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/utils.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {
using bench::median;
using bench::report;

// 60 minutes at 44.1 kHz stereo through LAME's VBR, without a Xing frame: a minute of noise, whose
// frames take the highest bitrates, then 59 minutes of a tone.
void makeFile(const QString& path) {
    const QString dir = QFileInfo(path).absolutePath();
    const auto encode = [&](const QString& wave, int seconds, const QString& out) {
        const QString pipeline = QStringLiteral("gst-launch-1.0 -q audiotestsrc wave=%1 num-buffers=%2 samplesperbuffer=44100 ! "
                                                "audio/x-raw,rate=44100,channels=2 ! audioconvert ! "
                                                "lamemp3enc target=quality quality=4 ! filesink location=%3")
                                     .arg(wave)
                                     .arg(seconds)
                                     .arg(out);
        if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), pipeline}) != 0) qFatal("gst-launch-1.0 failed");
    };
    encode(QStringLiteral("white-noise"), 60, dir + QStringLiteral("/noise.part"));
    encode(QStringLiteral("sine"), 59 * 60, dir + QStringLiteral("/tone.part"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) qFatal("cannot write the file");
    for (const QString& part : {QStringLiteral("/noise.part"), QStringLiteral("/tone.part")}) {
        QFile in(dir + part);
        if (!in.open(QIODevice::ReadOnly)) qFatal("no encoded part");
        while (!in.atEnd()) out.write(in.read(1 << 20));
        in.remove();
    }
}

// What the process has read so far, in bytes (page cache or not).
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The file's pages out of the page cache; answers how.
QString dropCache(const QString& path) {
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (drop.open(QIODevice::WriteOnly) && drop.write("3") == 1 && drop.flush()) return QStringLiteral("drop_caches");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) qFatal("cannot open the file");
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return QStringLiteral("posix_fadvise");
}

class FileSource final : public StubSource {
public:
    explicit FileSource(Playback& playback) : _playback(playback) {}
    QCoro::Task<> setPlaybackSourceAsync(MusicItemPtr track) override {
        auto setting = _playback.setFileSourceAsync(std::move(track));
        co_await std::move(setting);
    }

private:
    Playback& _playback;
};

struct Lookup : SourceLookup {
    Source* source = nullptr;
    Source& getSourceByMi(const MusicItem&) override { return *source; }
};

struct Play {
    qint64 ms = 0;
    qint64 readBytes = 0;
};

Play timePlay(Playback& playback) {
    const qint64 before = bytesRead();
    QElapsedTimer clock;
    clock.start();
    waitForTask(playback.playByIdx_n(0));
    const Play play{clock.elapsed(), bytesRead() - before};
    if (playback.playState() != PlayState::playing) qFatal("the track does not play");
    waitForTask(playback.stopWith_n(PlayState::idle));
    return play;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    QTemporaryDir temp;
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.filePath(QStringLiteral("hour.mp3"));
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (!QFile::exists(path)) makeFile(path);
    const Mp3Length frames = readMp3Length(path);
    report(QStringLiteral("file: %1 (%2 MB), frames: %3 (%4), rounds: %5")
               .arg(path)
               .arg(QFileInfo(path).size() / 1e6, 0, 'f', 1)
               .arg(durationText(frames.duration), frames.isWalked ? QStringLiteral("a walk over every frame") : QStringLiteral("no walk"))
               .arg(rounds));

    NativeAudioPlugin plugin;
    DownloadsState downloads;
    Playback playback([] {}, downloads, std::make_unique<AudioPlayer>(std::make_shared<PelloqPlatform>(&plugin)));
    FileSource source(playback);
    Lookup lookup;
    lookup.source = &source;
    playback.setSourceLookup(&lookup);

    QString dropped;
    std::vector<qint64> walks[2];
    std::vector<Play> plays[2][2]; // [cold][second]
    for (int round = 0; round < rounds + 1; ++round) { // the first round warms GStreamer up
        for (const bool cold : {false, true}) {
            if (cold) dropped = dropCache(path);
            QElapsedTimer walk;
            walk.start();
            readMp3Length(path);
            if (round > 0) walks[cold].push_back(walk.elapsed());

            // As an older tag cache left the track: whole seconds, from nobody knows where.
            const MusicItemPtr track = MusicItem::fromFile(path, Tags{.title = QStringLiteral("An hour")});
            track->setLength(std::chrono::duration_cast<std::chrono::seconds>(frames.duration), LengthOrigin::given);
            playback.load({track});
            for (const bool second : {false, true}) {
                if (cold) dropCache(path);
                const Play play = timePlay(playback);
                if (round > 0) plays[cold][second].push_back(play);
            }
            if (track->lengthOrigin() != LengthOrigin::frames || track->duration != frames.duration)
                qFatal("the first play did not keep the frames' length");
        }
    }
    const auto line = [&](bool cold, bool second) {
        std::vector<qint64> ms, read;
        for (const Play& play : plays[cold][second]) ms.push_back(play.ms), read.push_back(play.readBytes);
        report(QStringLiteral("%1 play, %2 page cache: median %3 ms to playing; read %4 MB")
                   .arg(second ? QStringLiteral("second") : QStringLiteral("first "), cold ? QStringLiteral("cold") : QStringLiteral("warm"))
                   .arg(median(ms))
                   .arg(median(read) / 1e6, 0, 'f', 2));
    };
    for (const bool cold : {false, true}) {
        line(cold, false);
        line(cold, true);
        report(QStringLiteral("    the frames' walk alone, %1: median %2 ms").arg(cold ? QStringLiteral("cold") : QStringLiteral("warm")).arg(median(walks[cold])));
    }
    report(QStringLiteral("cold page cache by ") + dropped);
    const bool walkedAgain = median([&] {
        std::vector<qint64> read;
        for (const Play& play : plays[true][true]) read.push_back(play.readBytes);
        return read;
    }()) >= QFileInfo(path).size() / 2;
    report(QStringLiteral("goal (the second play walks no frames): %1").arg(walkedAgain ? QStringLiteral("missed") : QStringLiteral("met")));
    return 0;
}
