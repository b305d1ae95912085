/*
 * Translates between the JSON of the native channel and the types the player works with. Outgoing
 * calls are merged with the player id into one message by MethodChannelPelloqPlatform::call, which
 * the equalizer operations use too before checking the shape of the answer. Incoming traffic
 * reaches an AudioEventStream, which keeps what bears its own channel name and is not tagged with
 * another source, parses it and emits it as an event or an error.
 */
#include "pelloq/PelloqPlatform.h"

#include "logic/Exception.h"
#include "platform/audio/AudioChannel.h"

using namespace Qt::StringLiterals;

namespace Method = AudioChannel::Method;
namespace Event = AudioChannel::Event;

namespace {
// GCC 12 miscompiles braced JSON literals inside coroutines: argument maps are made here.
Json argument(const char* key, Json value) {
    Json args = Json::object();
    args[key] = std::move(value);
    return args;
}

// A missing or non-numeric value counts as 0; a value of 1500 gives 1500000 microseconds.
std::chrono::microseconds millisecondsIn(const Json& event) {
    const auto it = event.find("value");
    const qint64 ms = it != event.end() && it->is_number() ? it->get<qint64>() : 0;
    return std::chrono::milliseconds(ms);
}
} // namespace

AudioEventStream::AudioEventStream(NativeChannel* channel, QString channelName) : _channelName(std::move(channelName)) {
    connect(channel, &NativeChannel::event, this, [this](const QString& name, const Json& e) {
        if (name != _channelName || !_isCurrent(e)) return;
        // Exceptions must not leave a slot that Qt calls, so an event parse rejects goes out as an
        // error. In the player that error also fails a set-source operation still waiting for its
        // prepared report.
        try {
            Q_EMIT event(parse(e));
        } catch (const AppException& ex) {
            Q_EMIT error(ex.text());
        }
    });
    connect(channel, &NativeChannel::eventError, this,
            [this](const QString& name, const QString& message, const Json& details) {
                if (name == _channelName && _isCurrent(details)) Q_EMIT error(message);
            });
}

bool AudioEventStream::_isCurrent(const Json& tagged) const {
    // Only an integer tag can rule a report out: with _source at 3, a report tagged 2 is dropped,
    // while one tagged 3 or without a tag passes. Error details need not be an object at all.
    if (!tagged.is_object()) return true;
    const auto it = tagged.find(AudioChannel::sourceKey);
    return it == tagged.end() || !it->is_number_integer() || it->get<qint64>() == _source;
}

AudioEvent AudioEventStream::parse(const Json& event) {
    // An event that is no object, or whose name is missing or no string, is looked up under the
    // text "null".
    const auto nameIt = event.is_object() ? event.find("event") : event.end();
    const QString name = nameIt != event.end() && nameIt->is_string() ? QString::fromStdString(nameIt->get<std::string>())
                                                                      : u"null"_s;
    const auto value = event.is_object() ? event.find("value") : event.end();
    const bool hasValue = value != event.end();
    AudioEvent parsed{};
    if (name == Event::onDuration) {
        parsed.eventType = AudioEventType::duration;
        parsed.duration = millisecondsIn(event);
    } else if (name == Event::onCurrentPosition) {
        parsed.eventType = AudioEventType::position;
        parsed.position = millisecondsIn(event);
    } else if (name == Event::onComplete) {
        parsed.eventType = AudioEventType::complete;
        // Position stays empty when no number came, unlike the two cases above, where a missing
        // value reads as 0.
        if (hasValue && value->is_number()) parsed.position = millisecondsIn(event);
    } else if (name == Event::onSeekComplete) {
        parsed.eventType = AudioEventType::seekComplete;
    } else if (name == Event::onPrepared) {
        parsed.eventType = AudioEventType::prepared;
        // Anything but a boolean leaves isPrepared empty, which the player's set-source wait
        // treats as a failure.
        if (hasValue && value->is_boolean()) parsed.isPrepared = value->get<bool>();
    } else if (name == Event::onLog) {
        parsed.eventType = AudioEventType::log;
        if (hasValue && value->is_string()) parsed.logMessage = QString::fromStdString(value->get<std::string>());
    } else {
        throw AppException(u"Event Method does not exist "_s + name);
    }
    return parsed;
}

QCoro::Task<Json> MethodChannelPelloqPlatform::call(QString method, QString playerId, Json args) {
    if (!_channel) throw AppException(u"The audio channel is gone"_s);
    Json message = Json::object();
    message[AudioChannel::playerIdKey] = playerId.toStdString();
    // The values can be moved out because args belongs to this coroutine. They are written after
    // the player id, so an argument under the same key would replace it.
    for (auto& [key, value] : args.items()) message[key] = std::move(value);
    co_return co_await _channel->invokeMethod(std::move(method), std::move(message));
}

QString EventChannelPelloqPlatform::eventChannelName(const QString& playerId) {
    return AudioChannel::eventChannelName(playerId);
}

std::shared_ptr<AudioEventStream> EventChannelPelloqPlatform::openEventStream(const QString& playerId) {
    if (!_eventChannel) throw AppException(u"The audio channel is gone"_s);
    // The stream keeps only the channel's name; its connections end when either the channel or the
    // stream is destroyed.
    return std::make_shared<AudioEventStream>(_eventChannel.data(), eventChannelName(playerId));
}

QCoro::Task<int> EqualizerPlatform::getNumberOfBands(QString playerId) {
    const Json answer = co_await _methods.call(Method::eqGetNumberOfBands, playerId);
    // Checked first so that a null answer fails as an AppException and not as a JSON type error
    // from get.
    if (!answer.is_number_integer()) throw AppException(u"equalizer.getNumberOfBands: no answer"_s);
    co_return answer.get<int>();
}

QCoro::Task<Json> EqualizerPlatform::getLimits(QString playerId) {
    Json answer = co_await _methods.call(Method::eqGetLimits, playerId);
    if (!answer.is_object()) throw AppException(u"equalizer.getLimits: no answer"_s);
    co_return answer;
}

QCoro::Task<> EqualizerPlatform::setEnabled(QString playerId, bool isEnabled) {
    co_await _methods.call(Method::eqSetEnabled, playerId, argument("isEnabled", isEnabled));
}

QCoro::Task<> EqualizerPlatform::setBand(QString playerId, int bandIndex, Json band) {
    Json args = argument("bandIndex", bandIndex);
    args["band"] = std::move(band);
    co_await _methods.call(Method::eqSetBand, playerId, std::move(args));
}

QCoro::Task<Json> EqualizerPlatform::getBand(QString playerId, int bandIndex) {
    Json answer = co_await _methods.call(Method::eqGetBand, playerId, argument("bandIndex", bandIndex));
    // Only the outer shape is checked here; the band's fields go to the caller unread.
    if (!answer.is_object()) throw AppException(u"equalizer.getBand: no answer"_s);
    co_return answer;
}
