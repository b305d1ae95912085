#include "logic/playback/ByteStreamPlay.h"

#include <algorithm>

namespace {
// Outcomes kept of earlier plays: a feeder older than these is taken for one whose stream was replaced.
constexpr size_t keptOutcomes = 64;
} // namespace

ByteStreamPlay::ByteStreamPlay(ByteStreamPlay* earlier) {
    if (!earlier) return;
    _earlier = earlier->_earlier;
    if (earlier->_worker != 0) _earlier.push_back(Outcome{earlier->_worker, earlier->_request, earlier->_flushed});
    while (_earlier.size() > keptOutcomes) _earlier.pop_front();
}

ByteStreamPlay::~ByteStreamPlay() { close(); }

void ByteStreamPlay::asked(int worker, int request) {
    if (_closed) return;
    _worker = worker;
    _request = request;
    _claimed = _runEnded = false;
}

void ByteStreamPlay::runEnded(int worker, int request) {
    if (_closed || worker != _worker || request != _request || _runEnded) return;
    _runEnded = true;
    if (!_claimed) _release(true);
}

bool ByteStreamPlay::_flushedBefore(int worker, int request) const {
    const auto found = std::find_if(_earlier.rbegin(), _earlier.rend(),
                                    [&](const Outcome& o) { return o.worker == worker && o.request == request; });
    return found != _earlier.rend() && found->flushed;
}

ByteStreamPlay::Verdict ByteStreamPlay::_judge(const FeedOrigin& origin) const {
    if (_closed || _flushed) return Verdict::refuse;
    // The host's own code, and a plugin never asked for any play, feed the player as it is.
    if (origin.worker == 0) return Verdict::take;
    if (origin.worker != _worker) return origin.received == 0 ? Verdict::take : Verdict::refuse;
    // Made before the worker received this play's request: meant for an earlier play.
    if (origin.received < _request || origin.run > _request) return Verdict::refuse;
    if (origin.run == _request) return Verdict::take;
    if (_claimed) return Verdict::refuse;
    if (origin.run == 0 || _flushedBefore(origin.worker, origin.run)) return Verdict::take;
    // An earlier run whose own stream was replaced: a loop nothing told of Next pushes that
    // stream's audio, a feeder of the plugin's current track this one's. Only the play's own run
    // tells them apart: by claiming the stream, or by ending without.
    return _runEnded ? Verdict::take : Verdict::hold;
}

void ByteStreamPlay::admit(const FeedOrigin& origin, bool isFlush, std::function<void(bool take)> decide) {
    const Verdict verdict = _judge(origin);
    if (verdict == Verdict::hold) {
        _held.push_back(Held{std::move(decide), origin, isFlush});
        return;
    }
    if (verdict == Verdict::refuse) {
        _logRefused(origin, isFlush);
        decide(false);
        return;
    }
    if (origin.worker == _worker && origin.run == _request && !_claimed) {
        _claimed = true;
        if (!_held.empty()) _logRefused(_held.front().origin, _held.front().isFlush);
        _release(false);
    }
    if (isFlush) _flushed = true;
    decide(true);
}

void ByteStreamPlay::_release(bool take) {
    auto held = std::move(_held);
    _held.clear();
    for (auto& each : held) {
        const bool fed = take && !_flushed && !_closed;
        if (fed && each.isFlush) _flushed = true;
        each.decide(fed);
    }
}

void ByteStreamPlay::close() {
    if (_closed) return;
    _closed = true;
    _release(false);
}

// Once per play: old loops that go on pushing would fill the log.
void ByteStreamPlay::_logRefused(const FeedOrigin& origin, bool isFlush) {
    if (_loggedRefusal) return;
    _loggedRefusal = true;
    _logger.warn(QStringLiteral("No byte stream takes the %1 of source request %2 (made with %3 received; this play is request %4's): "
                                "they are dropped")
                     .arg(isFlush ? QStringLiteral("flushes") : QStringLiteral("chunks"))
                     .arg(origin.run)
                     .arg(origin.received)
                     .arg(_request));
}
