// Where a file's audio ended, as the folder scan, the real GStreamer player (into a fake sink) and
// the tag cache learn it: a whole file is not taken for a cut one for its encoder's delay and
// padding, and a file that played no audio keeps showing no length across a restart.
#include "audio/encode_helpers.h"
#include "fs/fs_source_helpers.h"
#include "id3/id3_length_helpers.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/cache.h"
#include "logic/playback/Playback.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"
#include "testutil.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int limitMs = 30'000; // against a hang only

} // namespace

class TestPlayedLengthEndToEnd : public QObject, public SourceLookup {
    Q_OBJECT

    std::unique_ptr<TempXdg> xdg;
    std::unique_ptr<NativeAudioPlugin> nativeAudio;
    std::shared_ptr<PelloqPlatform> audioPlatform;
    std::unique_ptr<Config> config;
    DownloadsState downloads;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<FsSource> source;
    QString music;
    QList<PlayState> playStates;
    QByteArray vbr12k; // 6 s of 12 kHz VBR from LAME, with a Xing frame

    QString musicFile(const QString& name) const { return music + u'/' + name; }

    Source& getSourceByMi(const MusicItem& track) override {
        if (track.sourceId != source->id()) throw AppException(u"No source "_s + track.sourceId);
        return *source;
    }

    // A start of the application: a new controller and source over the music folder, and its scan.
    void start() {
        source.reset();
        playback.reset();
        playback = std::make_unique<Playback>([this] { playStates << playback->player().playState(); }, downloads,
                                              std::make_unique<AudioPlayer>(audioPlatform));
        playback->setSourceLookup(this);
        FsSourceHooks hooks{
            .getSourceDir = [this] { return config->musicSourceDirectory; },
            .getPlaylistsDir = [this] { return config->playlistsDirectory; },
            .isSourceDirValid = [this] { return config->isMusicSourceDirValid(); },
            .toSource = [] { return done(); },
            .update = [] {},
            .reloadFsSource = [] { return done(); },
            .fetchMusicFiles = {},
        };
        source = std::make_unique<FsSource>(*config, *playback, std::make_unique<AudioPlayer>(audioPlatform), u"FsSource"_s,
                                            std::move(hooks), FsSourceTapHandlers{});
        playback->setDurationCache(source.get());
        waitForTask(source->chooseSourceAsync());
    }

    MusicItemPtr track(const QString& name) const {
        for (const MusicItemPtr& t : source->musicItems)
            if (t->filepath == musicFile(name)) return t;
        return nullptr;
    }

    // The folder's record of the file in the tag cache, once it is there.
    std::optional<CachedRecord> record(const QString& name) const {
        const std::optional<FolderRecords> records = CacheConfig(config->cachedInfoFilepath()).readFolderRecords(music);
        if (!records || !records->contains(name)) return std::nullopt;
        return records->value(name);
    }

    // Plays the library's track of that file from its start to its end.
    void playToItsEnd(const QString& name) {
        const MusicItemPtr played = track(name);
        QVERIFY(played);
        playback->load({played, track(u"next.mp3"_s)});
        playStates.clear();
        waitForTask(playback->playByIdx_n(0));
        QTRY_COMPARE_WITH_TIMEOUT(playback->queue().currentIdx, 1, limitMs);
        QVERIFY2(!playStates.contains(PlayState::notReady), "a play failed");
        waitForTask(playback->stopWith_n(PlayState::idle));
    }

private Q_SLOTS:
    void initTestCase() {
        QCoreApplication::setApplicationName(u"Corvane"_s);
        xdg = std::make_unique<TempXdg>();
        config = std::make_unique<Config>();
        waitForTask(config->init());
        music = xdg->root.path() + u"/Music"_s;
        QVERIFY(QDir().mkpath(music));
        QVERIFY(config->setDirsFromSourceDir(music));
        nativeAudio = std::make_unique<NativeAudioPlugin>();
        audioPlatform = std::make_shared<PelloqPlatform>(nativeAudio.get());
        const QString encoded = xdg->root.filePath(u"vbr12k.mp3"_s);
        QVERIFY(gstRun(u"audiotestsrc wave=sine num-buffers=72 samplesperbuffer=1000 ! audio/x-raw,rate=12000,channels=1 ! "
                       u"lamemp3enc target=quality quality=2 ! xingmux ! filesink location="_s +
                       encoded));
        vbr12k = readAll(encoded);
    }
    void init() {
        QDir(music).removeRecursively();
        QVERIFY(QDir().mkpath(music));
        QFile::remove(config->cachedInfoFilepath());
        QVERIFY(QFile::copy(fixturePath(u"audio/tone.mp3"_s), musicFile(u"next.mp3"_s)));
    }
    void cleanupTestCase() {
        source.reset();
        playback.reset();
    }

    // A whole file plays to its length less what its encoder put before and after the audio,
    // which a decoder leaves out: the LAME tag's delay and padding where the file has one (here
    // 2,352 samples, 196 ms at 12 kHz, more than a fixed slack), else a few frames of its own
    // rate. Only a file cut short takes where its audio ended as its length, for the list and
    // the tag cache.
    void encoderPaddingIsNoCut_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("shortMs"); // at least, of the decoded audio against the headers
        QTest::addColumn<bool>("isCut");
        const QByteArray tagged = withLameTag(vbr12k, 576, 1776);
        QTest::newRow("LAME tag") << tagged << 150 << false;
        QTest::newRow("LAME tag, cut short") << tagged.first(tagged.size() * 3 / 4) << 1000 << true;
        QTest::newRow("no LAME tag") << vbr12k << 0 << false;
        QTest::newRow("no LAME tag, cut short") << vbr12k.first(vbr12k.size() * 3 / 4) << 1000 << true;
        // LAME's own files, 1.5 s: the player's length has left their delay and padding out
        // already, which the slack must not allow a second time. A cut of two frames at 8 and
        // 11.025 kHz stays within the two frames the slack allows past them.
        for (const int rate : {8000, 11025, 12000, 16000, 22050, 44100}) {
            const QByteArray whole = readAll(fixturePath(u"audio/lame_%1.mp3"_s.arg(rate)));
            QTest::addRow("LAME %d Hz", rate) << whole << 0 << false;
            if (rate > 11025) QTest::addRow("LAME %d Hz, cut 100 ms", rate) << withoutLastFrames(whole, 100ms) << 100 << true;
            QTest::addRow("LAME %d Hz, cut 300 ms", rate) << withoutLastFrames(whole, 300ms) << 300 << true;
        }
    }
    void encoderPaddingIsNoCut() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, shortMs);
        QFETCH(bool, isCut);
        QVERIFY(!bytes.isEmpty());
        const QString name = u"vbr.mp3"_s;
        QVERIFY(writeAll(musicFile(name), bytes));
        const std::optional<std::chrono::microseconds> audio = gstDecodedLength(musicFile(name));
        QVERIFY(audio);
        start();
        const MusicItemPtr scanned = track(name);
        QVERIFY(scanned);
        QCOMPARE(scanned->lengthOrigin(), LengthOrigin::headers);
        const std::chrono::microseconds headers = scanned->duration;
        QVERIFY2(headers - *audio > std::chrono::milliseconds(shortMs),
                 qPrintable(QString::number(headers.count()) + " against " + QString::number(audio->count())));
        QTRY_VERIFY_WITH_TIMEOUT(record(name), limitMs);

        playToItsEnd(name);
        const MusicItemPtr after = track(name);
        const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(headers).count();
        if (!isCut) { // the player's report may stand in for the headers in their whole second
            QVERIFY(after->lengthOrigin() != LengthOrigin::played);
            QCOMPARE(after->durationInSeconds(), seconds);
            QVERIFY(record(name)->length->origin != LengthOrigin::played);
            QCOMPARE(record(name)->duration, seconds);
            return;
        }
        QCOMPARE(after->lengthOrigin(), LengthOrigin::played);
        QVERIFY2(std::chrono::abs(after->duration - *audio) < 100ms,
                 qPrintable(QString::number(after->duration.count()) + " against " + QString::number(audio->count())));
        QTRY_COMPARE_WITH_TIMEOUT(record(name)->length->origin, LengthOrigin::played, limitMs);
    }

    // An MP3 of only its Xing frame (a download cut right after it) holds no audio, whatever that
    // frame tells: it shows no length, through a play the player refuses and a restart, and the
    // tag cache keeps that; a record an older build made of its headers' length gives way at the
    // play. Once the file changes, the scan reads its length anew.
    void headerFrameOnlyKeepsNoLength_data() {
        QTest::addColumn<bool>("isCachedAsHeaders");
        QTest::newRow("scanned") << false;
        QTest::newRow("cached by an older build as its headers' length") << true;
    }
    void headerFrameOnlyKeepsNoLength() {
        QFETCH(bool, isCachedAsHeaders);
        const QString name = u"cut.mp3"_s;
        const QByteArray whole = readAll(fixturePath(u"audio/lame_8000.mp3"_s));
        const auto first = MpegFrameHeader::parse(reinterpret_cast<const uchar*>(whole.constData()));
        QVERIFY(first);
        QVERIFY(writeAll(musicFile(name), whole.first(first->frameLength)));
        // The tag cache's length of the file, once the scan of it as it is now has written it.
        const auto recorded = [&] {
            const std::optional<CachedRecord> held = record(name);
            return held && held->stamp == FileStamp::of(musicFile(name)) ? lengthText(held->length) : QString();
        };
        const auto playOnce = [&] {
            const MusicItemPtr played = track(name);
            QVERIFY(played);
            playback->load({played});
            playStates.clear();
            waitForTask(playback->playByIdx_n(0));
            QTRY_VERIFY_WITH_TIMEOUT(playStates.contains(PlayState::notReady), limitMs); // the player finds no stream
            QCOMPARE(track(name)->duration, 0us);
            QCOMPARE(track(name)->time(), u"0:00"_s);
            QTRY_COMPARE_WITH_TIMEOUT(recorded(), u"0 played"_s, limitMs);
        };
        if (isCachedAsHeaders) {
            CachedRecord old{.tags = RecordTags(Tags{.title = name}), .duration = 1, .extension = u".mp3"_s,
                             .stamp = FileStamp::of(musicFile(name)), .length = MeasuredLength{1656, LengthOrigin::headers}};
            QVERIFY(CacheConfig(config->cachedInfoFilepath()).writeFolderRecords({NamedRecord{name, old}}, music));
            start();
            QCOMPARE(track(name)->duration, 1656ms);
        } else {
            start();
            QTRY_COMPARE_WITH_TIMEOUT(recorded(), u"0 played"_s, limitMs);
        }
        QCOMPARE(track(name)->time(), isCachedAsHeaders ? u"0:01"_s : u"0:00"_s);
        playOnce();
        for (int restart = 0; restart < 2; ++restart) {
            start();
            QCOMPARE(track(name)->duration, 0us);
            QCOMPARE(track(name)->lengthOrigin(), LengthOrigin::played);
            playOnce();
        }

        QVERIFY(writeAll(musicFile(name), whole)); // its audio back
        start();
        QVERIFY(track(name)->duration >= 1500ms);
        QCOMPARE(track(name)->lengthOrigin(), LengthOrigin::headers);
        QTRY_VERIFY_WITH_TIMEOUT(recorded().endsWith(u"headers"_s), limitMs); // no write left for the next row
    }

    // An M4A whose media data is gone plays no audio: the scan sees that, so it shows no length
    // from the first scan on, also after a play, a restart and a play more, and the tag cache keeps
    // that; once the file changes, the scan reads its length anew.
    void fileWithoutAudioKeepsNoLength() {
        const QString name = u"empty.m4a"_s;
        const QByteArray whole = readAll(fixturePath(u"audio/tone.m4a"_s));
        QVERIFY(writeAll(musicFile(name), withoutTopLevelAtom(whole, "mdat")));
        start();
        QCOMPARE(track(name)->duration, 0us); // not the movie header's
        QCOMPARE(track(name)->time(), u"0:00"_s);
        QTRY_VERIFY_WITH_TIMEOUT(record(name) && lengthText(record(name)->length) == u"0 played"_s, limitMs);

        playToItsEnd(name);
        QCOMPARE(track(name)->duration, 0us);
        QCOMPARE(track(name)->time(), u"0:00"_s);
        QTRY_COMPARE_WITH_TIMEOUT(lengthText(record(name)->length), u"0 played"_s, limitMs);

        for (int restart = 0; restart < 2; ++restart) {
            start();
            QCOMPARE(track(name)->duration, 0us);
            QCOMPARE(track(name)->lengthOrigin(), LengthOrigin::played);
            playToItsEnd(name);
            QCOMPARE(track(name)->duration, 0us);
            QCOMPARE(track(name)->time(), u"0:00"_s);
            QCOMPARE(lengthText(record(name)->length), u"0 played"_s);
        }

        QVERIFY(writeAll(musicFile(name), whole)); // its media data back
        start();
        QVERIFY(track(name)->duration >= 500ms);
        QCOMPARE(track(name)->lengthOrigin(), LengthOrigin::headers);
    }
};

QTEST_GUILESS_MAIN(TestPlayedLengthEndToEnd)
#include "tst_played_length_e2e.moc"
