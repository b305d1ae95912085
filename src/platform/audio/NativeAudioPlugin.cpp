/*
 * Turns calls by method name with a JSON argument map into calls on GStreamer-backed players, and
 * passes their events back on one channel per player. A thread started by the constructor
 * initialises GStreamer; its outcome is posted back to the plugin's own thread, so the player map,
 * the error text and the completion are touched there alone. A call first waits for that outcome,
 * then finds or creates its player, then runs the branch for its method. Failures on the way, from
 * a missing argument to a failed start, are thrown as AppException.
 */
#include "platform/audio/NativeAudioPlugin.h"

#include "logic/Completion.h"
#include "logic/Exception.h"
#include "platform/audio/AudioChannel.h"
#include "platform/audio/GstAudioPlayer.h"

#include <gst/gst.h>

#include <QPointer>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {
// The reference points into args, so it holds only while the caller keeps that map alive and
// unchanged.
const Json& argument(const Json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end()) throw AppException(u"Missing argument \"%1\""_s.arg(QLatin1String(key)));
    return *it;
}

// The type is checked before get, so that a wrong one gives an AppException naming the key rather
// than the JSON library's own exception.
QString textArgument(const Json& args, const char* key) {
    const Json& value = argument(args, key);
    if (!value.is_string()) throw AppException(u"Argument \"%1\" is not a text"_s.arg(QLatin1String(key)));
    return QString::fromStdString(value.get<std::string>());
}

bool boolArgument(const Json& args, const char* key) {
    const Json& value = argument(args, key);
    if (!value.is_boolean()) throw AppException(u"Argument \"%1\" is not a bool"_s.arg(QLatin1String(key)));
    return value.get<bool>();
}

// Whole numbers pass too: a volume sent as 1 is read as 1.0.
double numberArgument(const Json& args, const char* key) {
    const Json& value = argument(args, key);
    if (!value.is_number()) throw AppException(u"Argument \"%1\" is not a number"_s.arg(QLatin1String(key)));
    return value.get<double>();
}

// Stricter than numberArgument: 1500 passes, 1500.0 is refused.
qint64 intArgument(const Json& args, const char* key) {
    const Json& value = argument(args, key);
    if (!value.is_number_integer())
        throw AppException(u"Argument \"%1\" is not an integer"_s.arg(QLatin1String(key)));
    return value.get<qint64>();
}

// Only an absent key counts as not given; a key present with null throws.
std::optional<qint64> optionalIntArgument(const Json& args, const char* key) {
    if (!args.contains(key)) return std::nullopt;
    return intArgument(args, key);
}

// Starts of plugins that went before GStreamer had started.
std::atomic<int> abandonedStarts{0};
} // namespace

NativeAudioPlugin::NativeAudioPlugin(QObject* parent)
    : NativeChannel(parent), _started(std::make_shared<Completion>()), _handoff(std::make_shared<StartHandoff>()) {
    // The thread holds its own share of the handoff, which therefore outlives the plugin if the
    // destructor detaches the thread.
    _starter = std::thread([this, handoff = _handoff] {
        GError* error = nullptr;
        QString text;
        // Every player then fails to be created, with GStreamer's reason.
        if (!gst_init_check(nullptr, nullptr, &error))
            text = u"GStreamer cannot start: "_s + QString::fromUtf8(error ? error->message : "");
        g_clear_error(&error);
        // Setting isDone and reading isPluginGone under one lock leaves two outcomes: the
        // destructor sees isDone and joins, or this thread sees the plugin gone and takes back the
        // count the destructor added.
        const std::lock_guard lock(handoff->mutex);
        handoff->isDone = true;
        if (handoff->isPluginGone) {
            --abandonedStarts;
            return;
        }
        // The plugin cannot go while the lock is held; a call it did not run goes with it.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                // The text is stored before the completion settles, so calls that go on find it in
                // _player. A failed start completes as well, and _player turns the text into an
                // exception.
                _initError = text;
                _started->complete();
            },
            Qt::QueuedConnection);
    });
}

NativeAudioPlugin::~NativeAudioPlugin() {
    shutdown();
    bool isDone = false;
    {
        const std::lock_guard lock(_handoff->mutex);
        _handoff->isPluginGone = true;
        isDone = _handoff->isDone;
        // Counted under the lock, so the thread cannot take one off before it was added.
        if (!isDone) ++abandonedStarts;
    }
    // Rebuilding a missing plugin registry takes long, and nothing waits on it once the plugin
    // went: a shutdown does not wait for it either.
    if (isDone) _starter.join();
    else _starter.detach();
    // Its call to settle it went with this object: calls still waiting fail.
    _started->fail(u"The audio plugin was shut down"_s);
}

// Turns false again once the detached threads have finished: a plugin destroyed during its start
// makes the count 1, the end of that start makes it 0.
bool NativeAudioPlugin::isStartAbandoned() { return abandonedStarts > 0; }

QCoro::Task<> NativeAudioPlugin::_waitStarted() {
    // Being settled is not enough to pass: with two earlier calls yet to resume, a third arriving
    // now would overtake them, so it waits as well.
    if (_started->isSettled() && _callsWaiting == 0) co_return;
    const QPointer<NativeAudioPlugin> self(this);
    ++_callsWaiting;
    auto waiting = Completion::wait(_started);
    co_await std::move(waiting);
    // The plugin may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self) throw AppException(u"The audio plugin was shut down"_s);
    --_callsWaiting;
}

void NativeAudioPlugin::shutdown() {
    _isShutDown = true;
    // The players stay in the map, so references held by suspended calls remain valid. The
    // destructor runs this again, so a player can be shut down twice.
    for (auto& [id, player] : _players) player->shutdown();
}

void NativeAudioPlugin::setStreamDryLimit(std::chrono::milliseconds limit) {
    _dryLimit = limit;
    for (auto& [id, player] : _players) player->setDryLimit(limit);
}

// Creation happens only after the shutdown and start checks, and a constructor that throws leaves
// no entry, so the next call for that id tries again. Entries are never removed, which keeps the
// returned reference good for the plugin's lifetime.
GstAudioPlayer& NativeAudioPlugin::_player(const QString& playerId) {
    auto it = _players.find(playerId);
    if (it != _players.end()) return *it->second;
    if (_isShutDown) throw AppException(u"The audio plugin was shut down"_s);
    if (!_initError.isEmpty()) throw AppException(_initError);
    auto player = std::make_unique<GstAudioPlayer>();
    if (_dryLimit) player->setDryLimit(*_dryLimit);
    const QString channel = AudioChannel::eventChannelName(playerId);
    connect(player.get(), &GstAudioPlayer::event, this, [this, channel](const Json& e) { Q_EMIT event(channel, e); });
    connect(player.get(), &GstAudioPlayer::error, this, [this, channel](const QString& message, qint64 source) {
        Json details = Json::object();
        details[AudioChannel::sourceKey] = source;
        Q_EMIT eventError(channel, message, details);
    });
    connect(player.get(), &GstAudioPlayer::streamStateRequested, this, &NativeAudioPlugin::streamStateRequested);
    return *_players.emplace(playerId, std::move(player)).first->second;
}

// Method and arguments are taken by value because the coroutine may suspend before reading them.
QCoro::Task<Json> NativeAudioPlugin::invokeMethod(QString method, Json args) {
    namespace Method = AudioChannel::Method;
    auto starting = _waitStarted();
    co_await std::move(starting);
    GstAudioPlayer& player = _player(textArgument(args, AudioChannel::playerIdKey));
    // Looking the player up has already created it, so a repeated create changes nothing.
    if (method == Method::create) co_return Json(nullptr);
    if (method == Method::setSourceUrl) {
        player.setSourceUrl(textArgument(args, "url"), boolArgument(args, "isLocal"),
                            optionalIntArgument(args, AudioChannel::sourceKey));
    } else if (method == Method::setSourceByteStream) {
        player.setSourceByteStream(optionalIntArgument(args, AudioChannel::sourceKey),
                                   optionalIntArgument(args, AudioChannel::lengthKey));
    } else if (method == Method::pushBuffer) {
        // Indexing a missing key inserts null, so an absent buffer fails the check below like one
        // of the wrong type.
        Json& buffer = args["buffer"];
        if (!buffer.is_binary()) throw AppException(u"Argument \"buffer\" is not a byte array"_s);
        // The cast reaches the plain byte vector under the JSON binary type, so the chunk is moved
        // out of this call's own arguments instead of copied.
        co_return player.pushBuffer(std::move(static_cast<std::vector<uint8_t>&>(buffer.get_binary())),
                                    optionalIntArgument(args, AudioChannel::sourceKey));
    } else if (method == Method::flushBuffers) {
        player.flushBuffers(optionalIntArgument(args, AudioChannel::sourceKey));
    } else if (method == Method::setHttpProxy) {
        player.setHttpProxy(textArgument(args, "http_proxy"));
    } else if (method == Method::resume) {
        co_await player.resume();
    } else if (method == Method::pause) {
        player.pause();
    } else if (method == Method::stop) {
        player.stop();
    } else if (method == Method::seek) {
        player.seek(intArgument(args, "position"));
    } else if (method == Method::getDuration) {
        const auto ms = player.durationMs();
        // An unknown duration is answered as null, not 0.
        co_return ms ? Json(*ms) : Json(nullptr);
    } else if (method == Method::setVolume) {
        player.setVolume(numberArgument(args, "volume"));
    } else if (method == Method::eqGetNumberOfBands) {
        co_return GstAudioPlayer::numberOfBands;
    } else if (method == Method::eqGetLimits) {
        co_return player.equalizerLimits();
    } else if (method == Method::eqSetEnabled) {
        player.setEqualizerEnabled(boolArgument(args, "isEnabled"));
    } else if (method == Method::eqSetBand) {
        player.setBand(int(intArgument(args, "bandIndex")), argument(args, "band"));
    } else if (method == Method::eqGetBand) {
        co_return player.band(int(intArgument(args, "bandIndex")));
    } else {
        throw AppException(u"Method not implemented: "_s + method);
    }
    co_return Json(nullptr);
}
