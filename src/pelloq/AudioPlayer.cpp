/*
 * Drives one native player through asynchronous calls on the platform and turns its reports into
 * signals. The constructor starts _create, which opens the event stream, connects it to this
 * object's signals and then settles _created, the completion that queued operations wait on. A
 * set-source operation takes the next _setNumber, tags its call with it and ends when a prepared
 * event or an error settles _preparing. Coroutines may resume after the player was destroyed, so
 * they copy what they need beforehand and check a QPointer before touching members again.
 */
#include "pelloq/AudioPlayer.h"

#include "logic/Completion.h"
#include "logic/async.h"
#include "pelloq/AudioLogger.h"
#include "platform/audio/AudioChannel.h"

#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;
namespace Method = AudioChannel::Method;

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes as UTF-8; none for a malformed escape or bytes that are not UTF-8.
std::optional<QString> decodeUriComponent(const QString& text) {
    if (!text.contains(QLatin1Char('%'))) return text;
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        // An escape needs two more bytes, so "%4" at the end of the text counts as malformed.
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        const int high = i + 2 < utf8.size() ? hexValue(utf8[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(utf8[i + 2]) : -1;
        if (low < 0) return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

bool isHttpUrl(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// GCC 12 miscompiles braced JSON literals inside coroutines: argument maps are made here.
Json argument(const char* key, Json value) {
    Json args = Json::object();
    args[key] = std::move(value);
    return args;
}

Json sourceArgs(const QString& url, bool isLocal) {
    Json args = argument("url", url.toStdString());
    args["isLocal"] = isLocal;
    return args;
}

// Connections that end with the scope.
struct Subscriptions {
    QMetaObject::Connection prepared, error;
    // Runs however the coroutine ends, by success, failure or timeout, so no handler of a finished
    // wait stays on the player. If the player is already gone, disconnecting does nothing.
    ~Subscriptions() {
        QObject::disconnect(prepared);
        QObject::disconnect(error);
    }
};

QString timeoutText(std::chrono::milliseconds limit) {
    return u"The native player was not prepared within %1 ms"_s.arg(limit.count());
}
} // namespace

QString encodeUrlOnce(const QString& url) {
    const auto decoded = decodeUriComponent(url);
    // "a%20b" decodes to "a b" and is kept. "a b" decodes to itself and becomes "a%20b"; "100%" is
    // malformed and becomes "100%25", since the percent sign is not among the kept characters.
    if (decoded && *decoded != url) return url;
    // Unreserved characters are never encoded; these delimiters are kept as well.
    return QString::fromLatin1(QUrl::toPercentEncoding(url, QByteArrayLiteral("!#$&'()*+,/:;=?@[]")));
}

AudioPlayerException::AudioPlayerException(const AudioPlayer& player, const QString& cause)
    : AppException(u"AudioPlayerException(\n\t"_s + toString(player.source()) + u", \n\t"_s +
                   cause) {}

AudioPlayer::AudioPlayer(std::shared_ptr<PelloqPlatform> platform, QObject* parent)
    : QObject(parent),
      _platform(std::move(platform)),
      _playerId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      _created(std::make_shared<Completion>()) {
    connect(this, &AudioPlayer::eventReceived, this, [](const AudioEvent& event) {
        if (event.eventType == AudioEventType::log) AudioLogger::log(event.logMessage.value_or(QString()));
    });
    connect(this, &AudioPlayer::eventError, this,
            [this](const QString& message) { AudioLogger::error(AudioPlayerException(*this, message).text()); });
    // Connected before an outside listener can be, and Qt calls slots in connection order, so a
    // listener of the complete event already finds source() empty.
    connect(this, &AudioPlayer::eventReceived, this, [this](const AudioEvent& event) {
        if (event.eventType == AudioEventType::complete) _source.reset();
    });
    // A QCoro task runs at once up to its first suspension, so _platform, _playerId and _created
    // must be set by now.
    startWithoutWaiting(_create(), u"AudioPlayer create"_s);
}

AudioPlayer::~AudioPlayer() {
    _platform->eventStreams.erase(_playerId);
    // Its waits end now, not at their limit (nor never, for a creation left unanswered).
    const QString gone = u"The audio player is gone"_s;
    if (_preparing) _preparing->fail(gone);
    _created->fail(gone);
}

QCoro::Task<> AudioPlayer::_create() {
    QPointer<AudioPlayer> self(this);
    const auto platform = _platform;
    const auto created = _created;
    const QString id = _playerId;
    try {
        co_await platform->call(Method::create, id);
        // Caught below like a failed call; from here on the members may be used, as nothing
        // suspends again.
        if (!self) throw AppException(u"The audio player is gone"_s);
        platform->eventStreams[id] = platform->openEventStream(id);
        const auto stream = platform->eventStreams.at(id);
        // A set-source operation made before the creation was answered found no stream to tell its
        // number, so the new stream gets the latest one here.
        stream->setSource(_setNumber);
        connect(stream.get(), &AudioEventStream::event, this, &AudioPlayer::eventReceived);
        connect(stream.get(), &AudioEventStream::error, this, &AudioPlayer::eventError);
        // Made before _created completes, so that whoever waited for the creation finds
        // equalizer() set.
        _equalizer = std::make_unique<Equalizer>(platform, id);
        created->complete();
    } catch (...) {
        // The failure is kept in the completion instead of leaving this task, and reaches the
        // operations that wait for the creation.
        created->fail(std::current_exception());
    }
}

QCoro::Task<> AudioPlayer::waitCreated() const { return Completion::wait(_created); }

// Neither helper touches the player after its first suspension: it may be gone by then.
QCoro::Task<Json> AudioPlayer::_call(QString method, Json args) {
    const auto platform = _platform;
    co_return co_await platform->call(std::move(method), _playerId, std::move(args));
}

QCoro::Task<Json> AudioPlayer::_callWhenCreated(QString method, Json args) {
    const auto platform = _platform;
    const QString id = _playerId;
    co_await Completion::wait(_created);
    co_return co_await platform->call(std::move(method), id, std::move(args));
}

// Null until _create has opened the stream.
std::shared_ptr<AudioEventStream> AudioPlayer::_eventStream() const {
    const auto it = _platform->eventStreams.find(_playerId);
    return it != _platform->eventStreams.end() ? it->second : nullptr;
}

QCoro::Task<> AudioPlayer::_setSourceAndWaitPrepared(QString method, Json args) {
    QPointer<AudioPlayer> self(this);
    const auto platform = _platform;
    const QString id = _playerId;
    const auto limit = _preparedLimit;
    // From here on, reports of the sources before belong to no wait and reach no listener: an
    // error of a file left behind must not fail this one (nor stop its playback).
    const qint64 number = ++_setNumber;
    if (const auto stream = _eventStream()) stream->setSource(number);
    args[AudioChannel::sourceKey] = number;
    // Fails the older wait before _preparing is overwritten, because afterwards this object could
    // no longer reach it.
    if (_preparing) _preparing->fail(u"Another source was set before this one was prepared"_s);
    const auto prepared = _preparing = std::make_shared<Completion>();
    co_await Completion::wait(_created);
    if (!self) throw AppException(u"The audio player is gone"_s);
    // Replaced while it waited for the creation: not sent at all.
    if (prepared->isSettled()) co_await Completion::wait(prepared);

    // Subscribed before the call goes out: the report may come before the answer.
    const std::weak_ptr<Completion> weak = prepared;
    const Subscriptions subscriptions{
        connect(this, &AudioPlayer::eventReceived, this,
                [weak](const AudioEvent& event) {
                    const auto p = weak.lock();
                    if (!p || event.eventType != AudioEventType::prepared) return;
                    // A value of false settles nothing: the wait goes on until true, an error, a
                    // newer source or the limit.
                    if (!event.isPrepared) p->fail(u"A prepared event without a value"_s);
                    else if (*event.isPrepared) p->complete();
                }),
        connect(this, &AudioPlayer::eventError, this, [weak](const QString& message) {
            if (const auto p = weak.lock()) p->fail(message);
        })};

    co_await platform->call(std::move(method), id, std::move(args));
    // The limit runs from the answer to the call, so time spent on the creation or the call does
    // not count. It was read at the start, so a later setPreparedLimit does not change it.
    co_await Completion::wait(prepared, limit, timeoutText(limit));
}

QCoro::Task<> AudioPlayer::setSource(PlayerSource source) {
    if (std::holds_alternative<ByteStreamSource>(source)) return setSourceByteStream();
    // The path is copied into the callee's by-value parameter, so the pointer into source need not
    // outlast this function.
    if (const auto* file = std::get_if<DeviceFileSource>(&source)) return setSourceDeviceFile(file->path);
    return setSourceUrl(std::get<UrlSource>(source).url);
}

QCoro::Task<> AudioPlayer::setSourceUrl(QString url) {
    // Recorded before the check, because the exception's text is built from source(). A rejected
    // URL takes no number, so a wait already running is not failed by it.
    _source = UrlSource{url};
    const QString encoded = encodeUrlOnce(url);
    if (!isHttpUrl(encoded)) throw AudioPlayerException(*this, u"Only http and https URLs are played"_s);
    co_await _setSourceAndWaitPrepared(Method::setSourceUrl, sourceArgs(encoded, false));
}

QCoro::Task<> AudioPlayer::setSourceDeviceFile(QString path) {
    _source = DeviceFileSource{path};
    co_await _setSourceAndWaitPrepared(Method::setSourceUrl, sourceArgs(path, true));
}

QCoro::Task<> AudioPlayer::setSourceByteStream(std::optional<std::chrono::microseconds> length) {
    _source = ByteStreamSource{};
    Json args = Json::object();
    // Cut to whole milliseconds, so 2500999 microseconds are sent as 2500. Without a length the
    // key is left out.
    if (length) args[AudioChannel::lengthKey] = std::chrono::duration_cast<std::chrono::milliseconds>(*length).count();
    auto setting = _setSourceAndWaitPrepared(Method::setSourceByteStream, std::move(args));
    co_await std::move(setting);
}

QCoro::Task<qint64> AudioPlayer::pushBuffer(const QByteArray& bytes) {
    Json args = Json::object();
    // Copied before the first suspension, so the caller's bytes need not live until the answer.
    // The overload below relies on this when it passes its local array.
    args["buffer"] = Json::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    args["len"] = bytes.size();
    args[AudioChannel::sourceKey] = _setNumber;
    const Json answer = co_await _call(Method::pushBuffer, std::move(args));
    if (answer.is_null()) throw AppException(u"pushBuffer: the native player answered null"_s);
    if (!answer.is_number_integer()) throw AppException(u"pushBuffer: the native player answered no integer"_s);
    co_return answer.get<qint64>();
}

QCoro::Task<qint64> AudioPlayer::pushBuffer(const QList<int>& values) {
    QByteArray bytes(values.size(), Qt::Uninitialized);
    // For example, 300 becomes 44 and -1 becomes 255.
    for (qsizetype i = 0; i < values.size(); ++i) bytes[i] = char(values[i] & 0xff);
    return pushBuffer(bytes);
}

QCoro::Task<> AudioPlayer::flushBuffers() { co_await _call(Method::flushBuffers, argument(AudioChannel::sourceKey, _setNumber)); }

QCoro::Task<> AudioPlayer::setHttpProxy(QString proxy) {
    co_await _call(Method::setHttpProxy, argument("http_proxy", proxy.toStdString()));
}

QCoro::Task<> AudioPlayer::resume() { co_await _callWhenCreated(Method::resume); }
QCoro::Task<> AudioPlayer::pause() { co_await _callWhenCreated(Method::pause); }
QCoro::Task<> AudioPlayer::stop() { co_await _callWhenCreated(Method::stop); }

QCoro::Task<> AudioPlayer::seek(std::chrono::microseconds position) {
    // 1500999 microseconds are sent as 1500.
    co_await _callWhenCreated(Method::seek, argument("position", position.count() / 1000));
}

QCoro::Task<std::optional<std::chrono::microseconds>> AudioPlayer::getDuration() {
    const Json answer = co_await _callWhenCreated(Method::getDuration);
    // Any answer but an integer, null included, means no duration; an answer of 2000 becomes
    // 2000000 microseconds.
    if (!answer.is_number_integer()) co_return std::nullopt;
    co_return std::chrono::milliseconds(answer.get<qint64>());
}

QCoro::Task<> AudioPlayer::setVolume(double volume) {
    _volume = volume;
    co_await _callWhenCreated(Method::setVolume, argument("volume", volume));
}
