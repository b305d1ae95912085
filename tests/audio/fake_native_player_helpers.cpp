/*
 * Answers method calls in place of a native player and lets a test script the outcome.
 * invokeMethod records the call, waits if the method is held, then throws the set failure or
 * returns the set or default answer. Events and errors go out as signals under the channel name of
 * a player id.
 */
#include "fake_native_player_helpers.h"

#include "logic/Exception.h"
#include "logic/Completion.h"
#include "pelloq/PelloqPlatform.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

QString FakeNativePlayer::Call::playerId() const {
    return QString::fromStdString(args.value("playerId", std::string()));
}

// None unless the argument is a JSON integer; a string or 3.0 does not count.
std::optional<qint64> FakeNativePlayer::Call::source() const {
    const auto it = args.find("source");
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

FakeNativePlayer::FakeNativePlayer() : _platform(std::make_shared<PelloqPlatform>(this)) {}

FakeNativePlayer::~FakeNativePlayer() = default;

QStringList FakeNativePlayer::methods() const {
    QStringList names;
    for (const Call& call : calls) names << call.method;
    return names;
}

FakeNativePlayer::Call FakeNativePlayer::lastCall(const QString& method) const {
    // Searches from the newest call back; with no match the caller gets an empty Call.
    for (auto it = calls.crbegin(); it != calls.crend(); ++it)
        if (it->method == method) return *it;
    return {};
}

void FakeNativePlayer::answer(const QString& method, Json value) { _answers[method] = std::move(value); }
void FakeNativePlayer::fail(const QString& method, const QString& text) { _failures[method] = text; }

void FakeNativePlayer::hold(const QString& method) { _held[method] = std::make_shared<Completion>(); }

void FakeNativePlayer::release(const QString& method) {
    if (auto it = _held.find(method); it != _held.end()) {
        // This copy keeps the completion alive once its entry is erased; calls made after that no
        // longer wait.
        const auto held = it->second;
        _held.erase(it);
        held->complete();
    }
}

void FakeNativePlayer::sendEvent(const QString& playerId, const QString& name, std::optional<Json> value,
                                 std::optional<qint64> source) {
    Json event = Json::object();
    event["event"] = name.toStdString();
    if (value) event["value"] = *value;
    if (source) event["source"] = *source;
    Q_EMIT this->event(EventChannelPelloqPlatform::eventChannelName(playerId), event);
}

void FakeNativePlayer::sendError(const QString& playerId, const QString& message, std::optional<qint64> source) {
    Json details = nullptr;
    // Indexing the null value turns it into an object, so details stay null without a source.
    if (source) details["source"] = *source;
    Q_EMIT eventError(EventChannelPelloqPlatform::eventChannelName(playerId), message, details);
}

QCoro::Task<Json> FakeNativePlayer::invokeMethod(QString method, Json args) {
    // The player may be destroyed while the coroutine is suspended; the QPointer shows that before
    // any member is touched again.
    QPointer<FakeNativePlayer> self(this);
    const Call call{method, std::move(args)};
    // Recorded before any wait or failure, so held and failing calls show up in calls too.
    calls << call;
    if (onCall) onCall(call);
    if (auto it = _held.find(method); it != _held.end()) {
        co_await Completion::wait(it->second);
        if (!self) throw AppException(u"The fake native player is gone"_s);
    }
    // Looked up after the wait, so a failure or answer set during a hold still applies. A failure
    // wins over an answer and skips the prepared event.
    if (auto it = _failures.find(method); it != _failures.end()) throw AppException(it->second);
    Json result = _answers.contains(method) ? _answers[method] : _defaultAnswer(call);
    if (autoPrepare && (method == u"setSourceUrl"_s || method == u"setSourceByteStream"_s)) {
        const QString id = call.playerId();
        const auto source = call.source();
        // The timer defers the event to the event loop, so it does not fire inside this call; with
        // this as context it is dropped if the player is gone.
        QTimer::singleShot(0, this, [this, id, source] { sendEvent(id, u"audio.onPrepared"_s, true, source); });
    }
    co_return result;
}

Json FakeNativePlayer::_defaultAnswer(const Call& call) {
    const QString& method = call.method;
    if (method == u"pushBuffer"_s) return call.args.at("len");
    if (method == u"equalizer.getNumberOfBands"_s) return numberOfBands;
    if (method == u"equalizer.getLimits"_s) return Json::parse(R"({"gain": [-24.0, 12.0, 0.0, 0.1]})");
    if (method == u"equalizer.setBand"_s || method == u"equalizer.getBand"_s) {
        const int index = call.args.at("bandIndex").get<int>();
        if (index < 0 || index >= numberOfBands) throw AppException(u"No band %1"_s.arg(index));
        Json& band = bands[index];
        // A band not used before starts as null and gets its defaults here, for reads as well as
        // writes.
        if (band.is_null()) band = Json::parse(R"({"frequency": 0.0, "bandwidth": 0.0, "gain": 0.0})");
        if (method == u"equalizer.getBand"_s) return band;
        // Merges key by key: setting only gain to 3.0 on a new band leaves frequency and bandwidth
        // at 0.0. The call itself then answers null.
        for (const auto& [key, value] : call.args.at("band").items()) band[key] = value;
    }
    return nullptr;
}
