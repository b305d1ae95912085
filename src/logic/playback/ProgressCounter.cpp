/*
 * Turns timer timeouts into position reports by subtracting a stored start reading from the clock,
 * so the position is computed afresh on a tick rather than summed from intervals. Starting,
 * resuming and seeking all end in _start, which sets position, end and start reading together. The
 * open flag then decides in tick whether reaching the end stops the timer.
 */
#include "logic/playback/ProgressCounter.h"

#include "logic/Logger.h"

#include <algorithm>
#include <chrono>

ProgressCounter::ProgressCounter(Clock clock) : _clock(std::move(clock)) {
    _timer.setInterval(tickMs);
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { tick(); });
}

// The sets are copied on change, never while walked: a report walks the set as it was when it began.
ProgressCounter::CallbackId ProgressCounter::add(Entries& entries, Callback callback, CallbackId id) {
    auto copy = std::make_shared<std::vector<Entry>>(*entries);
    copy->push_back({id, std::move(callback)});
    entries = std::move(copy);
    return id;
}

void ProgressCounter::remove(Entries& entries, CallbackId id) {
    auto copy = std::make_shared<std::vector<Entry>>(*entries);
    std::erase_if(*copy, [id](const Entry& e) { return e.id == id; });
    entries = std::move(copy);
}

void ProgressCounter::fire(const Entries& entries, qint64 ms) {
    // Holding a second reference keeps this vector alive when a callback swaps the member through
    // add or remove; without it the loop would walk freed memory.
    const Entries snapshot = entries;
    for (const Entry& entry : *snapshot) entry.callback(ms);
}

ProgressCounter::CallbackId ProgressCounter::addUpdateCallback(Callback callback) {
    return add(_onUpdateCallbacks, std::move(callback), _nextId++);
}
ProgressCounter::CallbackId ProgressCounter::addEndCallback(Callback callback) {
    return add(_onEndCallbacks, std::move(callback), _nextId++);
}
void ProgressCounter::removeUpdateCallback(CallbackId id) { remove(_onUpdateCallbacks, id); }
void ProgressCounter::removeEndCallback(CallbackId id) { remove(_onEndCallbacks, id); }

void ProgressCounter::tickTillMs(qint64 endMs, qint64 startMs) {
    gLogger().trace(QStringLiteral("start=%1;endMilliSecs=%2").arg(startMs).arg(endMs));
    if (endMs <= 0) return;
    // Set only after the check, so a refused end leaves the running ticker's mode alone.
    _isOpen = false;
    _start(endMs, startMs);
}

void ProgressCounter::tickOpen(qint64 lengthMs, qint64 startMs) {
    gLogger().trace(QStringLiteral("start=%1;open length=%2").arg(startMs).arg(lengthMs));
    _isOpen = true;
    _start(std::max<qint64>(lengthMs, 0), startMs);
}

void ProgressCounter::_start(qint64 endMs, qint64 startMs) {
    _timer.stop();
    _currMillisecs = startMs;
    _endMillisecs = endMs;
    // With the clock at 5000 and a start of 2000 this stores 3000, so a tick at 5010 yields 2010.
    _startClockMs = _clock() - startMs;
    _timer.start();
}

void ProgressCounter::setOpenLength(qint64 lengthMs) {
    if (_isOpen) _endMillisecs = std::max<qint64>(lengthMs, 0);
}

void ProgressCounter::cancel() {
    gLogger().trace(QStringLiteral("cancel"));
    _timer.stop();
}

void ProgressCounter::resume() {
    gLogger().trace(QStringLiteral("resume (%1, %2)").arg(_currMillisecs).arg(_endMillisecs));
    _restartFrom(_currMillisecs);
}

void ProgressCounter::tickFrom(qint64 ms) {
    gLogger().trace(QStringLiteral("tickFrom (%1, %2)").arg(ms).arg(_endMillisecs));
    _restartFrom(ms);
}

void ProgressCounter::_restartFrom(qint64 ms) {
    // A counter never started has end 0 and is not open, so tickTillMs returns early and nothing
    // runs.
    if (_isOpen) tickOpen(_endMillisecs, ms);
    else tickTillMs(_endMillisecs, ms);
}

void ProgressCounter::setCurrMillisecs(qint64 ms) {
    gLogger().trace(QStringLiteral("setCurrTime=%1").arg(ms));
    // _startClockMs stays as it was, so the next tick of a running timer overwrites this value.
    _currMillisecs = ms;
    fire(_onUpdateCallbacks, ms);
}

double ProgressCounter::getProgressRatio() const {
    return _endMillisecs == 0 ? 0.0 : std::min(1.0, double(_currMillisecs) / double(_endMillisecs));
}

void ProgressCounter::tick() {
    const qint64 elapsed = _clock() - _startClockMs;
    if (_isOpen) {
        _currMillisecs = elapsed;
        fire(_onUpdateCallbacks, elapsed);
        return;
    }
    // The updates report this tick's position even when an end callback starts the next track.
    const qint64 position = std::min(elapsed, _endMillisecs);
    // Stored before any callback runs, so they read the clamped value: 1007 elapsed of 1000 gives
    // 1000.
    _currMillisecs = position;
    if (elapsed >= _endMillisecs) {
        gLogger().trace(QStringLiteral("end"));
        // Stopping must precede the end callbacks, or it would halt a ticker that one of them
        // starts.
        _timer.stop();
        fire(_onEndCallbacks, position);
    }
    fire(_onUpdateCallbacks, position);
}
