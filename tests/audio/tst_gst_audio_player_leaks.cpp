// The native audio player keeps nothing of the sources it has left: after hundreds of source
// changes the live GStreamer elements and messages (counted by GStreamer's leak tracer) are
// what they were after the first hundred.
#include "logic/async.h"
#include "pelloq/AudioPlayer.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "testutil.h"

#include <QTest>

#include <gst/gst.h>

using namespace Qt::StringLiterals;

namespace {
// How many more elements and messages live than at the checkpoint before.
struct Growth {
    int elements = 0;
    int messages = 0;
};

// The leak tracer that GST_TRACERS started; null when GStreamer runs without it.
GstTracer* leaksTracer() {
    GList* tracers = gst_tracing_get_active_tracers();
    GstTracer* found = nullptr;
    for (GList* it = tracers; it; it = it->next) {
        if (!found && g_str_equal(G_OBJECT_TYPE_NAME(it->data), "GstLeaksTracer"))
            found = GST_TRACER(gst_object_ref(it->data));
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

// Objects made since the last checkpoint and still alive count up, objects of before that died
// count down. Only type names are read: the lists hold no references.
Growth growthSinceCheckpoint(GstTracer* tracer) {
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    Growth growth;
    for (const auto& [field, sign] : {std::pair{"objects-created-list", 1}, std::pair{"objects-removed-list", -1}}) {
        const GValue* list = gst_structure_get_value(checkpoint, field);
        for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
            const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
            const GType type = g_type_from_name(gst_structure_get_string(entry, "type-name"));
            if (g_type_is_a(type, GST_TYPE_ELEMENT)) growth.elements += sign;
            else if (type == GST_TYPE_MESSAGE) growth.messages += sign;
        }
    }
    gst_structure_free(checkpoint);
    return growth;
}

} // namespace

class TestGstAudioPlayerLeaks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Before GStreamer starts, which the first plugin does.
        qputenv("GST_TRACERS", "leaks");
        if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    }

    void sourceChangesKeepNothing() {
        NativeAudioPlugin plugin;
        AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
        waitForTask(player.waitCreated());
        GstTracer* tracer = leaksTracer();
        QVERIFY2(tracer, "GStreamer's leak tracer did not start");
        const QString files[] = {fixturePath(u"audio/tone.mp3"_s), fixturePath(u"audio/tone.m4a"_s)};
        auto prepare = [&](int from, int to) {
            for (int i = from; i < to; ++i) waitForTask(player.setSourceDeviceFile(files[i % 2]));
            QCoreApplication::processEvents();
        };
        prepare(0, 100);
        g_signal_emit_by_name(tracer, "activity-start-tracking");
        prepare(100, 500);
        const Growth growth = growthSinceCheckpoint(tracer);
        g_signal_emit_by_name(tracer, "activity-stop-tracking");
        gst_object_unref(tracer);
        qInfo("from source 100 to 500: %+d live elements, %+d live messages", growth.elements, growth.messages);
        QCOMPARE(growth.elements, 0);
        // A few may still wait for the event loop, at either count.
        QVERIFY2(growth.messages < 16, qPrintable(QString::number(growth.messages)));
    }
};

QTEST_GUILESS_MAIN(TestGstAudioPlayerLeaks)
#include "tst_gst_audio_player_leaks.moc"
