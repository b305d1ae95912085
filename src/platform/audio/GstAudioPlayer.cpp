#include "platform/audio/GstAudioPlayer.h"

#include "logic/Exception.h"
#include "logic/Completion.h"
#include "logic/async.h"
#include "platform/audio/AudioChannel.h"

#include <QFile>
#include <QPointer>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// playbin flags: audio only. The volume is our own element, in the audio filter: the one that
// playbin's soft-volume flag adds is made anew, and never freed, each time the pipeline goes to
// NULL, as it does on every source change.
constexpr int playFlagAudio = 0x2;

// "equalizer ! volume", which playbin keeps across sources.
GstElement* audioFilter(GstElement* equalizer, GstElement* volume) {
    GstElement* bin = gst_bin_new("audiofilter");
    gst_bin_add_many(GST_BIN(bin), equalizer, volume, nullptr);
    gst_element_link(equalizer, volume);
    GstPad* sink = gst_element_get_static_pad(equalizer, "sink");
    GstPad* src = gst_element_get_static_pad(volume, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
    gst_object_unref(sink);
    gst_object_unref(src);
    return bin;
}

// The messages the player acts on; the state changes of playbin only, not of every element in it.
bool isWanted(GstMessage* message, GstElement* playbin) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STATE_CHANGED:
        return GST_MESSAGE_SRC(message) == GST_OBJECT(playbin);
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING:
    case GST_MESSAGE_TAG:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_DURATION_CHANGED:
    case GST_MESSAGE_REQUEST_STATE:
        return true;
    default:
        return false;
    }
}

// decodebin drops the errors that an element posts while it is being set up. In pull mode a
// demuxer (qtdemux) starts reading, and can fail on a damaged file, within that window: its error
// is lost and the source never prepares. Pulled by nobody, the file is read in push mode, where
// the demuxer only sees data (and fails) once it is set up.
void offerPushModeOnly(GstElement* source) {
    GstPad* pad = gst_element_get_static_pad(source, "src");
    if (!pad) return;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            if (GST_QUERY_TYPE(query) != GST_QUERY_SCHEDULING) return GST_PAD_PROBE_OK;
            gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEEKABLE, 1, -1, 0);
            gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
            return GST_PAD_PROBE_HANDLED;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
}

QString gstText(const gchar* text) { return QString::fromUtf8(text ? text : ""); }

// Whether `element` is still looking for its stream's type: a typefinder that found none, or a
// tag demuxer (ID3, APE) that has not found the type of what its tag wraps (it adds its source
// pad, with that type, once it has).
bool isLookingForType(GstElement* element, GType tagDemux) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "typefind")) {
        GstCaps* caps = nullptr;
        g_object_get(element, "caps", &caps, nullptr);
        if (!caps) return true;
        gst_caps_unref(caps);
        return false;
    }
    if (tagDemux == G_TYPE_INVALID || !g_type_is_a(G_OBJECT_TYPE(element), tagDemux)) return false;
    GstPad* src = gst_element_get_static_pad(element, "src");
    const bool found = src && gst_pad_has_current_caps(src);
    if (src) gst_object_unref(src);
    return !found;
}

double clampTo(const Json& limits, const char* key, double value) {
    return std::clamp(value, limits[key][0].get<double>(), limits[key][1].get<double>());
}

double numberIn(const Json& band, const char* key) {
    const auto& value = band[key];
    if (!value.is_number()) throw AppException(u"setBand: \"%1\" is not a number"_s.arg(QLatin1String(key)));
    return value.get<double>();
}
} // namespace

// A bus message with the source generation it was posted in.
struct GstAudioPlayer::BusMessage {
    std::shared_ptr<GstMessage> message;
    quint64 generation;
};

GstAudioPlayer::GstAudioPlayer(QObject* parent) : QObject(parent) {
    _playbin = gst_element_factory_make("playbin", nullptr);
    _equalizer = gst_element_factory_make("equalizer-nbands", nullptr);
    _volume = gst_element_factory_make("volume", nullptr);
    if (!_playbin || !_equalizer || !_volume) {
        for (GstElement* element : {_playbin, _equalizer, _volume})
            if (element) gst_object_unref(element);
        _playbin = _equalizer = _volume = nullptr;
        throw AppException(u"GStreamer lacks playbin, equalizer-nbands or volume"_s);
    }
    g_object_set(_equalizer, "num-bands", guint(numberOfBands), nullptr);
    g_object_set(_playbin, "flags", playFlagAudio, "audio-filter", audioFilter(_equalizer, _volume), nullptr);
    gst_segment_init(&_filteredSegment, GST_FORMAT_TIME);
    GstPad* filtered = gst_element_get_static_pad(_volume, "src");
    gst_pad_add_probe(filtered, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      &GstAudioPlayer::onFilteredAudio, this, nullptr);
    gst_object_unref(filtered);

    const QByteArray sinkName = qgetenv("CORVANE_AUDIO_SINK");
    if (!sinkName.isEmpty()) {
        if (GstElement* sink = gst_element_factory_make(sinkName.constData(), nullptr)) {
            if (sinkName == "fakesink") g_object_set(sink, "sync", TRUE, nullptr);
            g_object_set(_playbin, "audio-sink", sink, nullptr);
        } else {
            _logger.warn(u"No audio sink \"%1\"; the default sink plays"_s.arg(QString::fromUtf8(sinkName)));
        }
    }
    for (int i = 0; i < numberOfBands; ++i) _applyGain(i);
    _dryCheck.setInterval(dryCheckInterval);
    connect(&_dryCheck, &QTimer::timeout, this, &GstAudioPlayer::_checkDry);

    g_signal_connect(_playbin, "source-setup", G_CALLBACK(&GstAudioPlayer::onSourceSetup), this);
    GstBus* bus = gst_element_get_bus(_playbin);
    gst_bus_set_sync_handler(bus, &GstAudioPlayer::onBusSync, this, nullptr);
    gst_object_unref(bus);
}

GstAudioPlayer::~GstAudioPlayer() { shutdown(); }

void GstAudioPlayer::shutdown() {
    if (!_playbin) return;
    _dryCheck.stop();
    // NULL joins every streaming thread, so no bus message or source-setup runs after it.
    gst_element_set_state(_playbin, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(_playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    _dropAppSrc();
    {
        QMutexLocker lock(&_mutex);
        _dropPending();
    }
    gst_object_unref(_playbin);
    _playbin = _equalizer = _volume = nullptr;
    _hasSource = false;
    _settlePlaying(u"The player was shut down"_s);
}

void GstAudioPlayer::_requirePipeline() const {
    if (!_playbin) throw AppException(u"The player was shut down"_s);
}

// Runs on whichever thread posts the message: hands the few messages the player needs to its
// own thread and drops everything else. A handler that answers DROP owns the message: every one
// is unreffed, here or after the queued call, or it would keep the element that posted it (and
// with it the whole decoder chain of a source long gone) alive for good.
GstBusSyncReply GstAudioPlayer::onBusSync(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstAudioPlayer*>(data);
    if (!isWanted(message, self->_playbin)) {
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    BusMessage posted{std::shared_ptr<GstMessage>(message, gst_message_unref), self->_generation.load()};
    QMetaObject::invokeMethod(
        self,
        [self, posted] {
            if (posted.generation == self->_generation.load()) self->_onBusMessage(posted.message.get());
        },
        Qt::QueuedConnection);
    return GST_BUS_DROP;
}

void GstAudioPlayer::_onBusMessage(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        const QString text = gstText(err ? err->message : nullptr) + u" ("_s +
                             gstText(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + QLatin1Char(')');
        g_clear_error(&err);
        _failSource(text);
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError* err = nullptr;
        gst_message_parse_warning(message, &err, nullptr);
        _emit(AudioChannel::Event::onLog, gstText(err ? err->message : nullptr).toStdString());
        g_clear_error(&err);
        break;
    }
    case GST_MESSAGE_TAG: {
        GstTagList* tags = nullptr;
        gst_message_parse_tag(message, &tags);
        guint bitrate = 0;
        if (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &bitrate) ||
            gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &bitrate))
            _bitrate = bitrate;
        gst_tag_list_unref(tags);
        break;
    }
    case GST_MESSAGE_EOS:
        _dryCheck.stop();
        // The sinks preroll on an early end of stream: an end before that means nothing can play.
        if (!_prerolled) _failSource(u"The source ended before it could be played"_s);
        else _emitComplete();
        break;
    case GST_MESSAGE_ASYNC_DONE:
        if (!_prerolled) _onPrerolled();
        if (_seeking) {
            _seeking = false;
            _emit(AudioChannel::Event::onSeekComplete);
        }
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        if (_prerolled) _emitDuration();
        break;
    case GST_MESSAGE_REQUEST_STATE: {
        GstState requested;
        gst_message_parse_request_state(message, &requested);
        if (requested == GST_STATE_PAUSED || requested == GST_STATE_PLAYING)
            Q_EMIT streamStateRequested(requested == GST_STATE_PLAYING);
        break;
    }
    case GST_MESSAGE_STATE_CHANGED: {
        GstState newState;
        gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
        if (newState == GST_STATE_PLAYING) _settlePlaying();
        break;
    }
    default:
        break;
    }
}

// A chain that prerolled without an audio stream (a video-only file) would wait for ever for
// a sink that is not there.
void GstAudioPlayer::_onPrerolled() {
    gint audioStreams = 0;
    g_object_get(_playbin, "n-audio", &audioStreams, nullptr);
    if (audioStreams == 0) {
        _failSource(u"The source has no audio stream"_s);
        return;
    }
    _prerolled = true;
    if (std::exchange(_preparing, false)) _emit(AudioChannel::Event::onPrepared, true);
    _emitDuration();
}

// Later messages of the failed source are dropped: one failure, one error event.
void GstAudioPlayer::_failSource(const QString& text) {
    _logger.error(text);
    _preparing = _seeking = false;
    _dryCheck.stop();
    _dropChain();
    _closeStream();
    _settlePlaying(text);
    Q_EMIT error(text, _source);
}

// NULL, not READY: at READY playbin keeps the old source's decoder chain, whose streaming threads
// can still post (an error of a file long left, taken for the next one's).
void GstAudioPlayer::_dropChain() {
    gst_element_set_state(_playbin, GST_STATE_NULL);
    ++_generation;
}

void GstAudioPlayer::_emit(const QString& name, Json value) {
    Json event = Json::object();
    event["event"] = name.toStdString();
    if (!value.is_null()) event["value"] = std::move(value);
    event[AudioChannel::sourceKey] = _source;
    Q_EMIT this->event(event);
}

void GstAudioPlayer::_emitDuration() {
    if (const auto ms = durationMs()) _emit(AudioChannel::Event::onDuration, *ms);
}

// Where the audio ended: the length of a stream whose duration could only be estimated, or of a
// file whose audio ends before its length; 0 when the source played none at all. None after a
// seek past the end of the audio.
void GstAudioPlayer::_emitComplete() {
    const qint64 end = _audioEndNs.load();
    if (end >= 0) _emit(AudioChannel::Event::onComplete, end / GST_MSECOND);
    else _emit(AudioChannel::Event::onComplete);
}

void GstAudioPlayer::_settlePlaying(const QString& failure) {
    if (!_playing) return;
    const auto playing = std::move(_playing);
    if (failure.isEmpty()) playing->complete();
    else playing->fail(failure);
}

void GstAudioPlayer::setSourceUrl(const QString& url, bool isLocal, std::optional<qint64> source) {
    _requirePipeline();
    QByteArray uri;
    if (isLocal) {
        gchar* fileUri = gst_filename_to_uri(QFile::encodeName(url).constData(), nullptr);
        if (!fileUri) throw AppException(u"setSourceUrl: not a file path"_s);
        uri = fileUri;
        g_free(fileUri);
    } else {
        const QString scheme = QUrl(url).scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw AppException(u"setSourceUrl: only http and https URLs are played"_s);
        uri = url.toUtf8();
    }
    _startSource(uri, source, false);
}

// Prepared at once: its data may still be on its way (the pusher may wait for this very answer).
void GstAudioPlayer::setSourceByteStream(std::optional<qint64> source, std::optional<qint64> lengthMs) {
    _requirePipeline();
    _startSource(QByteArrayLiteral("appsrc://"), source, true);
    _streamLengthMs = lengthMs;
    _dryCheck.start();
    QMetaObject::invokeMethod(
        this,
        [this, generation = _generation.load()] {
            if (generation == _generation.load()) _emit(AudioChannel::Event::onPrepared, true);
        },
        Qt::QueuedConnection);
}

void GstAudioPlayer::_startSource(const QByteArray& uri, std::optional<qint64> source, bool isByteStream) {
    _settlePlaying(u"The source changed before playback started"_s);
    _dryCheck.stop();
    _streamLengthMs.reset();
    _checkedPositionNs = -1;
    _drySinceMs.reset();
    _dropChain();
    _audioEndNs.store(0); // its streaming threads have stopped
    _dropAppSrc();
    _source = source.value_or(_source + 1);
    _isByteStream = isByteStream;
    _saidWhyNotStarted = false;
    {
        // Before the new source can ask for data: only chunks pushed for it are kept.
        QMutexLocker lock(&_mutex);
        if (!isByteStream || _pendingSource != _source) {
            if (!_pending.empty() || _pendingEnded) _logDropped(_pendingSource, u"chunks"_s);
            _dropPending();
        }
        _pendingSource = _source;
        _streamBytes = _pendingBytes;
        _streamOpen = isByteStream && !_pendingEnded;
    }
    g_object_set(_playbin, "uri", uri.constData(), nullptr);
    _hasSource = true;
    _bitrate = 0;
    _preparing = !isByteStream;
    _prerolled = false;
    _seeking = false;
    // A failure is reported by the error message on the bus.
    gst_element_set_state(_playbin, GST_STATE_PAUSED);
}

void GstAudioPlayer::onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    auto* self = static_cast<GstAudioPlayer*>(data);
    if (g_str_equal(G_OBJECT_TYPE_NAME(source), "GstFileSrc")) offerPushModeOnly(source);
    if (GST_IS_APP_SRC(source)) self->_setupAppSrc(GST_APP_SRC(source));
    else if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "proxy")) self->_setupHttpSource(source);
}

// On the streaming thread: notes where the audio on its way to the sink ends. The sink's position
// is no such mark: gaps move it too (a demuxer fills a track's length with them when its media
// data holds no audio).
GstPadProbeReturn GstAudioPlayer::onFilteredAudio(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstAudioPlayer*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
        const GstSegment& segment = self->_filteredSegment;
        guint64 end = GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
        if (GST_CLOCK_TIME_IS_VALID(segment.stop)) end = std::min<guint64>(end, segment.stop);
        const guint64 streamTime = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, std::max<guint64>(end, segment.start));
        if (GST_CLOCK_TIME_IS_VALID(streamTime) && qint64(streamTime) > self->_audioEndNs.load())
            self->_audioEndNs.store(qint64(streamTime));
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) gst_event_copy_segment(event, &self->_filteredSegment);
    else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) self->_audioEndNs.store(-1);
    return GST_PAD_PROBE_OK;
}

// The appsrc cannot take buffers before it has started: they wait in _pending until its first
// need-data, after which chunks go straight in (its queue is unbounded).
void GstAudioPlayer::_setupAppSrc(GstAppSrc* appsrc) {
    gst_app_src_set_stream_type(appsrc, GST_APP_STREAM_TYPE_STREAM);
    g_object_set(appsrc, "format", GST_FORMAT_BYTES, "max-bytes", guint64(0), nullptr);
    g_signal_connect(appsrc, "need-data", G_CALLBACK(+[](GstAppSrc* src, guint, gpointer data) {
        auto* self = static_cast<GstAudioPlayer*>(data);
        QMutexLocker lock(&self->_mutex);
        if (src != self->_appsrc || self->_appsrcStarted) return;
        self->_appsrcStarted = true;
        // Chunks kept for a stream set later stay kept. (_source changes only while no streaming
        // thread runs.)
        if (self->_pendingSource != self->_source) return;
        for (GstBuffer* buffer : self->_pending) gst_app_src_push_buffer(src, buffer);
        self->_pending.clear();
        self->_pendingBytes = 0;
        if (self->_pendingEnded) {
            self->_pendingEnded = false;
            self->_endStream();
        }
    }), this);
    QMutexLocker lock(&_mutex);
    if (_appsrc) gst_object_unref(_appsrc);
    _appsrc = GST_APP_SRC(gst_object_ref(appsrc));
    _appsrcStarted = false;
}

// Under _mutex.
void GstAudioPlayer::_endStream() {
    gst_app_src_end_of_stream(_appsrc);
    gst_object_unref(_appsrc);
    _appsrc = nullptr;
    _appsrcStarted = false;
    _streamOpen = false;
}

// Under _mutex. A push or flush without a number goes to the current stream.
qint64 GstAudioPlayer::_streamOf(std::optional<qint64> stream) const { return stream.value_or(_source); }

// Under _mutex: chunks are kept for one stream not set yet, the newest one pushed for. The
// current stream, had it not asked for its kept chunks yet, is over too: the next one is fed.
void GstAudioPlayer::_holdFor(qint64 stream) {
    if (_pendingSource == stream) return;
    if (!_pending.empty() || _pendingEnded) _logDropped(_pendingSource, u"chunks"_s);
    if (_pendingSource == _source && !_appsrcStarted) _streamOpen = false;
    _dropPending();
    _pendingSource = stream;
}

// Under _mutex.
void GstAudioPlayer::_dropPending() {
    for (GstBuffer* buffer : _pending) gst_buffer_unref(buffer);
    _pending.clear();
    _pendingBytes = 0;
    _pendingEnded = false;
}

// The current stream takes no more data; what was kept for it goes.
void GstAudioPlayer::_closeStream() {
    QMutexLocker lock(&_mutex);
    _streamOpen = false;
    if (_pendingSource <= _source) _dropPending();
}

// Once per stream: a pusher that goes on after its stream ended would fill the log.
void GstAudioPlayer::_logDropped(qint64 stream, const QString& what) {
    if (stream == _droppedFrom) return;
    _droppedFrom = stream;
    _logger.warn(u"Byte stream %1 was replaced or has ended: its %2 are dropped (the current source is %3)"_s
                     .arg(stream)
                     .arg(what)
                     .arg(_source));
}

void GstAudioPlayer::_setupHttpSource(GstElement* source) {
    QMutexLocker lock(&_mutex);
    if (_proxy.isEmpty()) return;
    const QUrl proxy(_proxy);
    g_object_set(source, "proxy", proxy.adjusted(QUrl::RemoveUserInfo).toEncoded().constData(), nullptr);
    if (!proxy.userName().isEmpty()) {
        g_object_set(source, "proxy-id", proxy.userName(QUrl::FullyDecoded).toUtf8().constData(), "proxy-pw",
                     proxy.password(QUrl::FullyDecoded).toUtf8().constData(), nullptr);
    }
}

void GstAudioPlayer::_dropAppSrc() {
    QMutexLocker lock(&_mutex);
    if (_appsrc) gst_object_unref(_appsrc);
    _appsrc = nullptr;
    _appsrcStarted = false;
}

qint64 GstAudioPlayer::pushBuffer(std::vector<uint8_t>&& bytes, std::optional<qint64> stream) {
    _requirePipeline();
    QMutexLocker lock(&_mutex);
    const qint64 target = _streamOf(stream);
    const bool isCurrent = target == _source && _streamOpen;
    if (!isCurrent && (target <= _source || (_pendingSource == target && _pendingEnded))) {
        _logDropped(target, u"chunks"_s);
        return AudioChannel::droppedChunk;
    }
    if (!isCurrent) _holdFor(target);
    if (!bytes.empty()) {
        if (isCurrent) {
            _pushedSinceCheck = true;
            _streamBytes += qint64(bytes.size());
        }
        auto* held = new std::vector<uint8_t>(std::move(bytes));
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, held->data(), held->size(), 0,
                                                        held->size(), held,
                                                        [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); });
        // Chunks go straight in once the stream's source has started and taken the kept ones.
        if (isCurrent && _appsrcStarted) {
            gst_app_src_push_buffer(_appsrc, buffer);
        } else {
            _pendingBytes += qint64(gst_buffer_get_size(buffer));
            _pending.push_back(buffer);
        }
    }
    return _pendingBytes + (isCurrent && _appsrc ? qint64(gst_app_src_get_current_level_bytes(_appsrc)) : 0);
}

void GstAudioPlayer::flushBuffers(std::optional<qint64> stream) {
    _requirePipeline();
    QMutexLocker lock(&_mutex);
    const qint64 target = _streamOf(stream);
    const bool isCurrent = target == _source && _streamOpen;
    if (!isCurrent && target <= _source) {
        _logDropped(target, u"flushes"_s);
        return;
    }
    if (isCurrent && _appsrcStarted) {
        _endStream();
        return;
    }
    // Its source has not asked for data yet: it ends after the kept chunks.
    if (!isCurrent) _holdFor(target);
    _pendingEnded = true;
    if (isCurrent) _streamOpen = false;
}

// Played out: playing, its position where it stood at the last look, nothing queued in the source
// and nothing pushed since. Whatever the decoder still holds plays before the end arrives.
void GstAudioPlayer::_checkDry() {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(_playbin, &state, nullptr, 0);
    gint64 position = -1;
    const bool playing = state == GST_STATE_PLAYING && !_seeking &&
                         gst_element_query_position(_playbin, GST_FORMAT_TIME, &position) && position >= 0;
    const qint64 positionMs = position / GST_MSECOND;
    {
        QMutexLocker lock(&_mutex);
        const bool pushed = std::exchange(_pushedSinceCheck, false);
        const bool flowing = !_appsrc || !_appsrcStarted || pushed || gst_app_src_get_current_level_bytes(_appsrc) > 0;
        const qint64 checked = std::exchange(_checkedPositionNs, playing ? position : -1);
        if (!playing || flowing || position != checked) {
            _drySinceMs.reset();
            return;
        }
        const qint64 nowMs = steadyClockMs();
        const bool isNew = !_drySinceMs;
        if (isNew) _drySinceMs = nowMs;
        const bool atLength = _streamLengthMs && positionMs >= *_streamLengthMs - lengthSlack.count();
        if (!atLength && nowMs - *_drySinceMs < _dryLimit.count()) {
            lock.unlock();
            if (isNew) _logger.log(u"The byte stream played out at %1 ms; it waits for more"_s.arg(positionMs));
            return;
        }
        _endStream();
    }
    _dryCheck.stop();
    _logger.log(u"The byte stream was not flushed: it ends where it played out, at %1 ms"_s.arg(positionMs));
}

void GstAudioPlayer::setHttpProxy(const QString& proxy) {
    _requirePipeline();
    QMutexLocker lock(&_mutex);
    _proxy = proxy;
    // The address alone: credentials never reach a log.
    _logger.log(u"http proxy: "_s +
                (proxy.isEmpty() ? u"none"_s : QUrl(proxy).toDisplayString(QUrl::RemoveUserInfo)));
}

QCoro::Task<> GstAudioPlayer::resume() {
    _requirePipeline();
    if (!_hasSource) throw AppException(u"resume: no source"_s);
    if (gst_element_set_state(_playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw AppException(u"resume: playback cannot start"_s);
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(_playbin, &state, &pending, 0);
    if (state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING) co_return;
    if (!_playing) _playing = std::make_shared<Completion>();
    const auto playing = _playing;
    const QPointer<GstAudioPlayer> self(this);
    std::exception_ptr failure;
    try {
        auto waiting = Completion::wait(playing, resumeLimit, u"resume: playback did not start"_s);
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Still unsettled: the limit passed (a pause, a stop or another source settles it).
    if (failure && self && !playing->isSettled()) self->_sayWhyNotStarted();
    if (failure) std::rethrow_exception(failure);
}

// Once a source. A stream too short for the decoder to find its type never prepares, and so its
// position never moves: a pusher that waits on the position to push more waits for ever.
void GstAudioPlayer::_sayWhyNotStarted() {
    if (!_isByteStream || _saidWhyNotStarted || !_isLookingForType()) return;
    _saidWhyNotStarted = true;
    qint64 held = 0;
    {
        QMutexLocker lock(&_mutex);
        held = _streamBytes;
    }
    _logger.warn(u"Byte stream %1 did not start: it holds %2 bytes, and the decoder needs more to find their type"_s
                     .arg(_source)
                     .arg(held));
}

bool GstAudioPlayer::_isLookingForType() const {
    const GType tagDemux = g_type_from_name("GstTagDemux");
    bool looking = false;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(_playbin));
    GValue item = G_VALUE_INIT;
    for (bool more = true; more && !looking;) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK:
            looking = isLookingForType(GST_ELEMENT(g_value_get_object(&item)), tagDemux);
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            break;
        default:
            more = false;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return looking;
}

void GstAudioPlayer::pause() {
    _requirePipeline();
    if (!_hasSource) return;
    _settlePlaying(u"Paused before playback started"_s);
    gst_element_set_state(_playbin, GST_STATE_PAUSED);
}

void GstAudioPlayer::stop() {
    _requirePipeline();
    if (!_hasSource) return;
    _settlePlaying(u"Stopped before playback started"_s);
    _preparing = _seeking = false;
    _dryCheck.stop();
    _dropChain();
    _dropAppSrc();
    _closeStream();
}

void GstAudioPlayer::seek(qint64 positionMs) {
    _requirePipeline();
    if (!_hasSource) throw AppException(u"seek: no prepared source"_s);
    const gint64 target = std::max<qint64>(0, positionMs) * GST_MSECOND;
    gint64 position = -1;
    if (target == 0 && (!gst_element_query_position(_playbin, GST_FORMAT_TIME, &position) || position <= 0)) {
        // Already at the start, as every fresh source is (an unseekable stream too, and a byte
        // stream whose data has not come yet).
        QMetaObject::invokeMethod(
            this,
            [this, generation = _generation.load()] {
                if (generation == _generation.load()) _emit(AudioChannel::Event::onSeekComplete);
            },
            Qt::QueuedConnection);
        return;
    }
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(_playbin, &state, nullptr, 0);
    if (state < GST_STATE_PAUSED) throw AppException(u"seek: no prepared source"_s);
    if (!gst_element_seek_simple(_playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 target))
        throw AppException(u"seek: the source cannot seek"_s);
    _seeking = true;
}

std::optional<qint64> GstAudioPlayer::durationMs() const {
    if (!_playbin) return {};
    gint64 duration = -1;
    if (gst_element_query_duration(_playbin, GST_FORMAT_TIME, &duration) && duration >= 0) return duration / GST_MSECOND;
    // An MP3 without a Xing or VBRI header has no duration until much of it has been parsed:
    // its size (without tags) over its bitrate gives it at once.
    gint64 bytes = -1;
    if (_bitrate > 0 && gst_element_query_duration(_playbin, GST_FORMAT_BYTES, &bytes) && bytes > 0)
        return bytes * 8000 / _bitrate;
    return {};
}

void GstAudioPlayer::setVolume(double volume) {
    _requirePipeline();
    g_object_set(_volume, "volume", std::clamp(volume, 0.0, 1.0), nullptr);
}

Json GstAudioPlayer::equalizerLimits() const {
    _requirePipeline();
    GObject* band = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(_equalizer), 0);
    auto range = [band](const char* property, double step) {
        const auto* spec = G_PARAM_SPEC_DOUBLE(g_object_class_find_property(G_OBJECT_GET_CLASS(band), property));
        return Json::array({spec->minimum, spec->maximum, spec->default_value, step});
    };
    Json limits = {{"gain", range("gain", 0.1)}, {"frequency", range("freq", 1.0)}, {"bandwidth", range("bandwidth", 1.0)}};
    g_object_unref(band);
    return limits;
}

void GstAudioPlayer::setEqualizerEnabled(bool isEnabled) {
    _requirePipeline();
    _isEqEnabled = isEnabled;
    for (int i = 0; i < numberOfBands; ++i) _applyGain(i);
}

void GstAudioPlayer::setBand(int index, const Json& band) {
    _requirePipeline();
    if (index < 0 || index >= numberOfBands) throw AppException(u"setBand: no band %1"_s.arg(index));
    if (!band.is_object()) throw AppException(u"setBand: the band is not a map"_s);
    const Json limits = equalizerLimits();
    GObject* element = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(_equalizer), guint(index));
    if (band.contains("frequency"))
        g_object_set(element, "freq", clampTo(limits, "frequency", numberIn(band, "frequency")), nullptr);
    if (band.contains("bandwidth"))
        g_object_set(element, "bandwidth", clampTo(limits, "bandwidth", numberIn(band, "bandwidth")), nullptr);
    g_object_unref(element);
    if (band.contains("gain")) {
        _gains[size_t(index)] = clampTo(limits, "gain", numberIn(band, "gain"));
        _applyGain(index);
    }
}

Json GstAudioPlayer::band(int index) const {
    _requirePipeline();
    if (index < 0 || index >= numberOfBands) throw AppException(u"getBand: no band %1"_s.arg(index));
    GObject* element = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(_equalizer), guint(index));
    double frequency = 0, bandwidth = 0;
    g_object_get(element, "freq", &frequency, "bandwidth", &bandwidth, nullptr);
    g_object_unref(element);
    return {{"frequency", frequency}, {"bandwidth", bandwidth}, {"gain", _gains[size_t(index)]}};
}

void GstAudioPlayer::_applyGain(int index) {
    GObject* element = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(_equalizer), guint(index));
    g_object_set(element, "gain", _isEqEnabled ? _gains[size_t(index)] : 0.0, nullptr);
    g_object_unref(element);
}
