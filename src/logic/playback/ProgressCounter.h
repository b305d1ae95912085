#pragma once

#include "logic/async.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// The position ticker of playback: every 10 ms while ticking it works out the position from a
// monotonic clock, reports it to the update callbacks, and once it reaches the end reports the
// end to the end callbacks (then the update callbacks). Late or skipped ticks do not drift the
// position, and a change of the wall clock does not move it. An open ticker has no end to reach:
// something else ends what it times.
class ProgressCounter {
public:
    // Monotonic milliseconds; only differences matter.
    using Clock = std::function<qint64()>;
    using Callback = std::function<void(qint64 ms)>;
    using CallbackId = int;

    static constexpr int tickMs = 10;

    explicit ProgressCounter(Clock clock = steadyClockMs);
    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;

    // Callbacks run in the order they were added; a callback may add or remove callbacks, which
    // takes effect from the next report on.
    CallbackId addUpdateCallback(Callback callback);
    CallbackId addEndCallback(Callback callback);
    void removeUpdateCallback(CallbackId id);
    void removeEndCallback(CallbackId id);

    // Ticks from `startMs` up to `endMs`, replacing a running ticker; an end of 0 or less changes nothing.
    void tickTillMs(qint64 endMs, qint64 startMs = 0);
    // Ticks from `startMs` for good, replacing a running ticker: the position follows the clock
    // past `lengthMs` (0 when no length is known), and no end is reported.
    void tickOpen(qint64 lengthMs, qint64 startMs = 0);
    // Stops ticking; the positions stay.
    void cancel();
    // Ticks on from the current position towards the same end (open as before).
    void resume();
    void tickFrom(qint64 ms);

    qint64 currMillisecs() const { return _currMillisecs; }
    // Stores the position and reports it to the update callbacks; the ticker is not touched.
    void setCurrMillisecs(qint64 ms);
    qint64 endMillisecs() const { return _endMillisecs; }
    // The length of an open ticker, which changes as it becomes better known.
    void setOpenLength(qint64 lengthMs);
    bool isActive() const { return _timer.isActive(); }
    bool isOpen() const { return _isOpen; }
    // currMillisecs / endMillisecs, at most 1 (an open ticker runs past its length); 0.0 without an end.
    double getProgressRatio() const;

    // One tick; the timer runs it every 10 ms (tests run it by hand).
    void tick();

private:
    struct Entry {
        CallbackId id;
        Callback callback;
    };
    using Entries = std::shared_ptr<const std::vector<Entry>>;

    static CallbackId add(Entries& entries, Callback callback, CallbackId id);
    static void remove(Entries& entries, CallbackId id);
    static void fire(const Entries& entries, qint64 ms);
    void _start(qint64 endMs, qint64 startMs);
    // Ticks from `ms` towards the same end, open or not as before.
    void _restartFrom(qint64 ms);

    Entries _onUpdateCallbacks = std::make_shared<const std::vector<Entry>>();
    Entries _onEndCallbacks = std::make_shared<const std::vector<Entry>>();
    QTimer _timer;
    Clock _clock;
    qint64 _startClockMs = 0;  // the clock reading at which position 0 lies
    qint64 _currMillisecs = 0;
    qint64 _endMillisecs = 0;
    bool _isOpen = false;
    CallbackId _nextId = 1;
};
