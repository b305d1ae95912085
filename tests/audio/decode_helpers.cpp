/*
 * Measures audio by running a file through a GStreamer pipeline to its end and asking for the
 * final position, and builds a tagged MP3 from a fixture. An error, a timeout or missing elements
 * give no length.
 */
#include "decode_helpers.h"

#include "id3/id3_bomb_helpers.h"
#include "testutil.h"

#include <QtGlobal>

#include <gst/gst.h>

std::optional<std::chrono::milliseconds> decodedLength(const QString& path) {
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!pipeline || !source || !decoder || !convert || !sink) {
        qWarning("decodedLength: GStreamer lacks filesrc, decodebin, audioconvert or fakesink");
        return std::nullopt;
    }
    g_object_set(source, "location", path.toUtf8().constData(), nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    // The bin takes ownership of the elements, so releasing the pipeline at the end releases them
    // too.
    gst_bin_add_many(GST_BIN(pipeline), source, decoder, convert, sink, nullptr);
    gst_element_link(source, decoder);
    gst_element_link(convert, sink);
    // decodebin adds its source pads only once it knows the stream's type, so this link has to
    // wait until the pipeline runs.
    g_signal_connect(decoder, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer convert) {
        GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
        // Once one pad is linked, later ones are left alone.
        if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }), convert);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits at most 60 seconds; on a timeout end is null and position stays -1.
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gint64 position = -1;
    // After the end of stream the position is where the last sample ended.
    if (end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS) gst_element_query_position(pipeline, GST_FORMAT_TIME, &position);
    if (end) gst_message_unref(end);
    gst_object_unref(bus);
    // An element must be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (position < 0) return std::nullopt;
    // Nanoseconds are cut to whole milliseconds: 1500999999 gives 1500.
    return std::chrono::milliseconds(position / GST_MSECOND);
}

QByteArray taggedToneMp3() {
    const QByteArray tag = id3Tag24(id3TextFrame24("TIT2", QStringLiteral("Tone")) + id3TextFrame24("TPE1", QStringLiteral("Tester")));
    return tag + readAll(fixturePath(QStringLiteral("audio/tone.mp3"))).repeated(3);
}
