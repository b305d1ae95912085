#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"

#include <QCoroTask>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class Completion;

// One native audio player: a GStreamer playbin (audio only) with a 10-band `equalizer-nbands` and
// a `volume` as its audio filter. Sources are local files, http(s) URLs (through souphttpsrc, with the proxy
// from setHttpProxy) and byte streams pushed through appsrc.
//
// Output goes to the default audio sink. The environment variable CORVANE_AUDIO_SINK names another
// sink element; "fakesink" means `fakesink sync=true`, which plays in real time on machines
// without sound (tests and CI use it).
//
// A byte stream is prepared as soon as it is set: its data may come before, while or after. It
// ends with the chunks pushed before flushBuffers. One whose pusher never flushes
// ends as a flush would have ended it once it has played everything pushed and nothing more came:
// at once when that is at the length its source gave (within a second, as such lengths are whole
// seconds), otherwise after the dry limit, so that a pusher that is merely slow goes on.
//
// Events (the audio channel's event maps) go out through `event`, failures through `error`, each
// tagged with the number of the source it belongs to. A source that cannot play fails as soon as
// that is known: an error, an end before it prepared, no audio stream. Bus messages reach this
// object's thread as queued calls, so any Qt event loop drives the player.
class GstAudioPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int numberOfBands = 10;
    // How long resume() waits for playback to start.
    static constexpr std::chrono::seconds resumeLimit{10};
    // How long an unflushed byte stream may stand played out, with nothing more pushed, short of
    // its source's length before it ends.
    static constexpr std::chrono::milliseconds defaultDryLimit{10'000};
    // How often a playing byte stream is looked at: its position standing still over one period,
    // with nothing queued and nothing pushed, is a stream played out.
    static constexpr std::chrono::milliseconds dryCheckInterval{250};
    // A position this close to the source's length is at it: lengths of sources are whole seconds.
    static constexpr std::chrono::milliseconds lengthSlack{1000};

    // Throws an AppException when GStreamer lacks an element the player needs.
    explicit GstAudioPlayer(QObject* parent = nullptr);
    ~GstAudioPlayer() override;

    // A local file by path, or a URL, which must be http or https. Prepares it (paused); the
    // prepared event follows once it can play. `source` numbers the source in its events; without
    // one, the number after the last.
    void setSourceUrl(const QString& url, bool isLocal, std::optional<qint64> source = std::nullopt);
    // A source fed by pushBuffer and ended by flushBuffers (or by running dry, see above); its
    // prepared event follows at once, and its audio plays once it comes. `lengthMs` is the length
    // its source gave, if any.
    void setSourceByteStream(std::optional<qint64> source = std::nullopt, std::optional<qint64> lengthMs = std::nullopt);
    // Queues one chunk of byte stream `stream` (by its source number; without one, the current
    // stream). Chunks of a stream whose set has not come yet are kept for it, as the host's set may
    // come after them; those of a stream that was replaced or ended are dropped. Which stream a
    // plugin's chunk belongs to is the host's to decide. Answers AudioChannel::droppedChunk for a
    // chunk dropped on arrival; for one taken (or kept), the number of bytes waiting to be decoded, 0 or more: 0
    // once the decoder has taken everything, so a count never tells whether this chunk was taken.
    qint64 pushBuffer(std::vector<uint8_t>&& bytes, std::optional<qint64> stream = std::nullopt);
    // Ends byte stream `stream` after the chunks pushed so far, so that its tail plays; nothing
    // pushed after it plays. A flush of a stream that was replaced or ended is dropped.
    void flushBuffers(std::optional<qint64> stream = std::nullopt);
    // The proxy of http(s) sources opened from now on, "" for none. User and password in the URL's
    // user part authenticate at the proxy.
    void setHttpProxy(const QString& proxy);
    // Answers once playback has really started; fails when it does not start. A byte stream whose
    // type the decoder has not found by then is logged with the bytes it holds, once a source.
    QCoro::Task<> resume();
    void pause();
    // Stops and releases the output; a later resume plays the source from its start.
    void stop();
    // A seek-complete event follows once the new position is ready.
    void seek(qint64 positionMs);
    // Known once the source is prepared.
    std::optional<qint64> durationMs() const;
    void setVolume(double volume);

    // Per band value ("gain" in dB, "frequency" and "bandwidth" in Hz): [lowest, highest, default, step].
    Json equalizerLimits() const;
    // Off, every band passes unchanged; the stored gains come back when it is switched on again.
    void setEqualizerEnabled(bool isEnabled);
    // Applies the map's "frequency", "bandwidth" and "gain" (any of them), held within the limits.
    void setBand(int index, const Json& band);
    // {"frequency", "bandwidth", "gain"}; the gain is the stored one, also while switched off.
    Json band(int index) const;

    // Sets the pipeline to NULL for good; calls after it fail.
    void shutdown();

    void setDryLimit(std::chrono::milliseconds limit) { _dryLimit = limit; }

Q_SIGNALS:
    void event(const Json& event);
    void error(const QString& message, qint64 source);
    // The sound server asked the sink to pause (it corked the stream) or to play again.
    void streamStateRequested(bool playing);

private:
    struct BusMessage;
    static GstBusSyncReply onBusSync(GstBus* bus, GstMessage* message, gpointer self);
    static void onSourceSetup(GstElement* playbin, GstElement* source, gpointer self);
    static GstPadProbeReturn onFilteredAudio(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    void _requirePipeline() const;
    void _startSource(const QByteArray& uri, std::optional<qint64> source, bool isByteStream);
    qint64 _streamOf(std::optional<qint64> stream) const;
    void _holdFor(qint64 stream);
    void _dropPending();
    void _closeStream();
    void _logDropped(qint64 stream, const QString& what);
    void _dropChain();
    void _onBusMessage(GstMessage* message);
    void _onPrerolled();
    void _failSource(const QString& text);
    void _setupAppSrc(GstAppSrc* appsrc);
    void _setupHttpSource(GstElement* source);
    void _dropAppSrc();
    void _endStream();
    void _checkDry();
    void _applyGain(int index);
    void _settlePlaying(const QString& failure = {});
    void _sayWhyNotStarted();
    // Some element of the decoder is still looking for the stream's type.
    bool _isLookingForType() const;
    void _emit(const QString& name, Json value = nullptr);
    void _emitDuration();
    void _emitComplete();

    Logger _logger{QStringLiteral("🎧 GstAudioPlayer: ")};
    GstElement* _playbin = nullptr;
    GstElement* _equalizer = nullptr;  // both inside playbin's audio filter
    GstElement* _volume = nullptr;
    bool _hasSource = false;
    bool _preparing = false;           // a prepared event is due at the end of the preroll
    bool _prerolled = false;           // the current source prerolled once
    bool _seeking = false;             // a seek-complete event is due at the end of the preroll
    bool _isEqEnabled = false;
    qint64 _source = 0;                // the number of the current source, in its events
    bool _isByteStream = false;        // the current source is a byte stream
    bool _saidWhyNotStarted = false;   // its failed start was explained
    guint _bitrate = 0;                // of the current source, from its tags; 0 while unknown
    std::array<double, numberOfBands> _gains{};  // stored band gains, applied while enabled
    std::shared_ptr<Completion> _playing;        // settles resume() callers once PLAYING is reached
    // An unflushed byte stream played out: looked at every dryCheckInterval while it has a source.
    QTimer _dryCheck;
    std::chrono::milliseconds _dryLimit = defaultDryLimit;
    std::optional<qint64> _streamLengthMs;       // the length the current byte stream's source gave
    qint64 _checkedPositionNs = -1;              // its position at the last look while playing
    std::optional<qint64> _drySinceMs;           // when it was first seen played out (monotonic ms)
    // Where the audio that left the audio filter ended (stream time, ns): 0 from a source's start
    // until some comes, -1 from a flush (a seek) until some comes. Written by the streaming thread.
    std::atomic<qint64> _audioEndNs{0};
    GstSegment _filteredSegment{};               // the segment of that audio; the streaming thread's
    // Bumped after each source change, once the old source's threads have stopped, so that its
    // late messages are told apart and dropped.
    std::atomic<quint64> _generation{0};

    // Shared with GStreamer's threads (source-setup), under _mutex.
    mutable QMutex _mutex;
    QString _proxy;
    GstAppSrc* _appsrc = nullptr;       // the current stream's source, until the stream is ended
    bool _appsrcStarted = false;        // it asked for data once, so it takes buffers from now on
    bool _pushedSinceCheck = false;     // a chunk came since the last look at the stream
    std::vector<GstBuffer*> _pending;   // chunks of a stream whose source does not exist yet
    qint64 _pendingBytes = 0;
    qint64 _streamBytes = 0;            // the bytes the current stream was given, kept ones too
    qint64 _pendingSource = 0;          // the number of the stream _pending is kept for
    bool _pendingEnded = false;         // that stream was flushed before its source started
    bool _streamOpen = false;           // the current source is a byte stream that takes data
    qint64 _droppedFrom = -1;           // the last stream whose dropped chunks were logged
};
