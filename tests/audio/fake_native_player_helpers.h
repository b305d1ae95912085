#pragma once

#include "platform/audio/NativeChannel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class Completion;
class PelloqPlatform;

// A stand-in for the native audio player: answers the audio channel's vocabulary with small
// defaults, records every call, and sends the events a test scripts. Players made over
// platform() talk to it.
class FakeNativePlayer : public NativeChannel {
    Q_OBJECT
public:
    struct Call {
        QString method;
        Json args;
        QString playerId() const;
        // The number a set-source call gave its source; none when it gave none.
        std::optional<qint64> source() const;
    };

    FakeNativePlayer();
    ~FakeNativePlayer() override;

    // The channel side over this player, one for all players of a test.
    const std::shared_ptr<PelloqPlatform>& platform() const { return _platform; }

    QCoro::Task<Json> invokeMethod(QString method, Json args) override;

    // Method names of the calls so far, in order.
    QStringList methods() const;
    // The last call of `method`; fails the test's expectations with an empty call when none.
    Call lastCall(const QString& method) const;

    // Answers `method` with `value` from now on instead of the default.
    void answer(const QString& method, Json value);
    // Fails `method` with `text` from now on.
    void fail(const QString& method, const QString& text);
    // Keeps the answers to `method` back until release(method).
    void hold(const QString& method);
    void release(const QString& method);

    // Sends an event on the player's event channel; without a value the map has no "value", and
    // without a source no "source".
    void sendEvent(const QString& playerId, const QString& name, std::optional<Json> value = std::nullopt,
                   std::optional<qint64> source = std::nullopt);
    // An error; its details name the source when one is given.
    void sendError(const QString& playerId, const QString& message, std::optional<qint64> source = std::nullopt);

    QList<Call> calls;
    // After answering a set-source call, report prepared (true) from the event loop, tagged with
    // the call's source as the native player does.
    bool autoPrepare = true;
    // Runs when a call arrives, before it is answered: events sent here precede the answer.
    std::function<void(const Call&)> onCall;
    // Reported by "equalizer.getNumberOfBands"; "equalizer.setBand" merges into bands, which
    // "equalizer.getBand" answers.
    int numberOfBands = 10;
    std::map<int, Json> bands;

private:
    Json _defaultAnswer(const Call& call);

    std::map<QString, Json> _answers;
    std::map<QString, QString> _failures;
    std::map<QString, std::shared_ptr<Completion>> _held;
    std::shared_ptr<PelloqPlatform> _platform;
};
