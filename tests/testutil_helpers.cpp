/*
 * Catches what the process writes to stdout in a temporary file, and runs GStreamer pipelines to
 * their end to measure or to make audio. The capture works on the file descriptor, below the stdio
 * buffer and the console writer, so both are flushed before the descriptor is switched or the file
 * is read. The two pipeline functions build a pipeline from a text description and give it up to
 * playToEnd(), which waits on the bus and releases it. The atom remover works on plain bytes and
 * shares nothing with the rest.
 */
#include "testutil.h"
#include "audio/encode_helpers.h"
#include "logic/Console.h"

#include <QTemporaryFile>
#include <QtEndian>

#include <gst/gst.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The console writer's lines so far reach the stdout they were logged for.
void flushStdout() {
    std::fflush(stdout);
    flushConsole(std::chrono::seconds(30), std::chrono::seconds(30));
}
} // namespace

StdoutCapture::StdoutCapture() {
    QTemporaryFile file;
    file.setAutoRemove(false);
    file.open();
    _path = file.fileName();
    file.close();
    // Text written before the capture may still be buffered; it has to leave while the descriptor
    // is the real stdout, or it would turn up in the captured bytes.
    flushStdout();
    _saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(_path.toLocal8Bit().constData(), O_WRONLY | O_TRUNC);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    // The same flush in the other direction: the descriptor still leads to the file here, so the
    // last captured lines do not spill onto the real stdout once it is restored.
    flushStdout();
    // A failing check inside the capture writes its report to stdout too: show what was caught.
    const QByteArray caught = QTest::currentTestFailed() ? readAll(_path) : QByteArray();
    ::dup2(_saved, STDOUT_FILENO);
    ::close(_saved);
    if (!caught.isEmpty()) std::fwrite(caught.constData(), 1, size_t(caught.size()), stdout);
    QFile::remove(_path);
}

QByteArray StdoutCapture::take() {
    flushStdout();
    // The file is then emptied and the write position set back to 0, since truncation does not
    // move the position: after 500 captured bytes the next write would otherwise land at offset
    // 500 behind a run of zeros. Thus a call answers what came since the one before.
    QByteArray bytes = readAll(_path);
    ::ftruncate(STDOUT_FILENO, 0);
    ::lseek(STDOUT_FILENO, 0, SEEK_SET);
    return bytes;
}

namespace {

// Runs in a streaming thread for the buffers that reach the sink and keeps the latest end seen, so
// a buffer at 2 s lasting 0.5 s gives 2.5 s. Buffers without a time or a duration are passed over.
GstPadProbeReturn noteBufferEnd(GstPad*, GstPadProbeInfo* info, gpointer end) {
    const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DURATION_IS_VALID(buffer)) {
        auto* last = static_cast<GstClockTime*>(end);
        *last = std::max(*last, GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer));
    }
    return GST_PAD_PROBE_OK;
}

// Plays the pipeline to its end of stream; false on an error, or after `limitSeconds` (a bound
// against a hang only). Takes the pipeline.
bool playToEnd(GstElement* pipeline, int limitSeconds) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // The wait gives a null message when the time runs out, which counts as a failure just like an
    // error message.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, limitSeconds * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool isEnd = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    // An element must be in the NULL state before its last reference goes. This also stops the
    // streaming threads, so no probe writes to the caller's local variable after the return.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return isEnd;
}

} // namespace

std::optional<std::chrono::microseconds> gstDecodedLength(const QString& path) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch("filesrc name=source ! decodebin ! audioconvert ! fakesink name=sink sync=false", &error);
    if (!pipeline) {
        qWarning() << "no pipeline:" << (error ? error->message : "");
        g_clear_error(&error);
        return std::nullopt;
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    // Set as a property and not written into the description, so spaces or quotes in the path need
    // no escaping for the pipeline parser.
    g_object_set(source, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(source);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    GstClockTime end = 0;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, noteBufferEnd, &end, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);

    // The pipeline is gone after this call, whatever it answers. An end of 0 means that no buffer
    // with a usable time came through, so there is no length to give.
    if (!playToEnd(pipeline, 30) || end == 0) return std::nullopt;
    return std::chrono::microseconds(end / GST_USECOND);
}

bool gstRun(const QString& description) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // The parser can answer a pipeline and an error together for a problem it could work around;
    // that counts as a failure too, and the partial pipeline is released.
    if (!pipeline || error) {
        qWarning() << "no pipeline:" << (error ? error->message : "");
        g_clear_error(&error);
        if (pipeline) gst_object_unref(pipeline);
        return false;
    }
    // Encoding minutes of audio takes a second or two.
    return playToEnd(pipeline, 300);
}

// Walks the atoms by their headers, a 4-byte big-endian size that includes the header and a 4-byte
// name, and cuts out the first match. With sizes 32, 8 and 100 it looks at offsets 0, 32 and 40.
QByteArray withoutTopLevelAtom(QByteArray bytes, const QByteArray& name) {
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const qsizetype size = qFromBigEndian<quint32>(bytes.constData() + at);
        // A size below the header's own 8 bytes gives no way forward, and 0 would loop for good;
        // the bytes are then returned unchanged.
        if (size < 8) break;
        if (bytes.mid(at + 4, 4) == name) return bytes.remove(at, size);
        at += size;
    }
    return bytes;
}
