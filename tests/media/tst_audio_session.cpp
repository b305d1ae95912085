// The audio session: the sound server's cork requests, as GStreamer's sink sees them, become
// interruptions, and an interruption pauses playback.
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "media_helpers.h"
#include "pelloq/AudioPlayer.h"
#include "platform/media/AudioSession.h"
#include "testutil.h"
#include "view/App.h"

#include <QSignalSpy>

#include <gst/base/gstbasesink.h>

using namespace std::chrono_literals;
using Type = AudioSession::InterruptionType;

namespace {

// A sink that acts as pulsesink does when the sound server corks its stream and later uncorks
// it: it asks the application to pause at the first buffer and to play again at the fifth.
struct CorkSink {
    GstBaseSink parent;
    int rendered;
};
struct CorkSinkClass {
    GstBaseSinkClass parent;
};

G_DEFINE_TYPE(CorkSink, cork_sink, GST_TYPE_BASE_SINK)

GstFlowReturn corkSinkRender(GstBaseSink* sink, GstBuffer*) {
    auto* self = reinterpret_cast<CorkSink*>(sink);
    ++self->rendered;
    if (self->rendered == 1 || self->rendered == 5) {
        const GstState requested = self->rendered == 1 ? GST_STATE_PAUSED : GST_STATE_PLAYING;
        gst_element_post_message(GST_ELEMENT(sink), gst_message_new_request_state(GST_OBJECT(sink), requested));
    }
    return GST_FLOW_OK;
}

void cork_sink_class_init(CorkSinkClass* klass) {
    static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &sinkTemplate);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Cork sink", "Sink/Audio", "Corked by its server", "Corvane");
    GST_BASE_SINK_CLASS(klass)->render = corkSinkRender;
}

void cork_sink_init(CorkSink* self) { self->rendered = 0; }

} // namespace

class TestAudioSession : public QObject {
    Q_OBJECT

    TempXdg _xdg;

private Q_SLOTS:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(gst_element_register(nullptr, "corvanecorksink", GST_RANK_NONE, cork_sink_get_type()));
    }

    void activationIsGranted() {
        AudioSession session;
        QVERIFY(session.activate());
        QVERIFY(session.isActive());
        QVERIFY(session.deactivate());
        QVERIFY(!session.isActive());
    }

    void corkRequestsBecomeInterruptions_data() {
        QTest::addColumn<bool>("isActive");
        QTest::addColumn<int>("count");
        QTest::newRow("active") << true << 2;
        // Nothing plays: nothing to interrupt.
        QTest::newRow("inactive") << false << 0;
    }
    void corkRequestsBecomeInterruptions() {
        QFETCH(bool, isActive);
        QFETCH(int, count);
        AudioSession session;
        isActive ? session.activate() : session.deactivate();
        QSignalSpy interruptions(&session, &AudioSession::interruption);
        session.onStreamStateRequested(false);
        session.onStreamStateRequested(true);
        QCOMPARE(interruptions.count(), count);
        if (count == 0) return;
        QCOMPARE(interruptions[0], (QVariantList{QVariant::fromValue(Type::pause), true}));
        QCOMPARE(interruptions[1], (QVariantList{QVariant::fromValue(Type::pause), false}));
    }

    // A real player whose sink is corked while it plays, on the application's own services: playback
    // is paused, and the uncork that follows leaves it so.
    void corkedPlayerPausesPlayback() {
        qputenv("CORVANE_AUDIO_SINK", "corvanecorksink");
        AppServices services;
        FakePlaybackControls playback;
        MyAudioHandler handler(services.webFileCache, services.audioSession);
        waitForTask(handler.initAsync(playback));
        playback.state = PlayState::playing;
        waitForTask(handler.setUniversalState(PlayState::playing, MusicItem::dummy(), 0ms));
        QVERIFY(services.audioSession.isActive());
        QSignalSpy interruptions(&services.audioSession, &AudioSession::interruption);

        AudioPlayer player(services.audioPlatform);
        waitForTask(player.setSourceDeviceFile(fixturePath(QStringLiteral("audio/tone.mp3"))));
        waitForTask(player.resume());
        QTRY_COMPARE_WITH_TIMEOUT(interruptions.count(), 2, 10000);
        QCOMPARE(interruptions[0], (QVariantList{QVariant::fromValue(Type::pause), true}));
        QCOMPARE(interruptions[1], (QVariantList{QVariant::fromValue(Type::pause), false}));
        QCOMPARE(playback.calls, QStringList{QStringLiteral("togglePlayback")});
        services.nativeAudio.shutdown();
        qunsetenv("CORVANE_AUDIO_SINK");
    }
};

QTEST_GUILESS_MAIN(TestAudioSession)
#include "tst_audio_session.moc"
