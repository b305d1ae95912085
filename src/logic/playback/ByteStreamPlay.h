#pragma once

#include "logic/Logger.h"

#include <deque>
#include <functional>
#include <vector>

// Where a push or flush of a plugin's byte stream comes from: the plugin's worker and, on it, the
// source request whose run made it (0 for code of no such run: a load, a host's listener) and the
// source requests the worker had received then. A worker of 0 is the host's own code.
struct FeedOrigin {
    int worker = 0;    // DartJsProxy::serial
    int run = 0;
    int received = 0;
};

// The byte-stream state of one play: made by `Playback` as the play begins, held by its player
// and replaced whole by the next play's. It knows which plugin's source request the play asked
// (`asked`), whether that request's run claimed the stream (pushed or flushed to it) or ended,
// whether the stream was flushed, and how the streams of the plugin's earlier requests ended.
//
// A push or flush is taken when it comes from:
// - the run of the play's request: it claims the stream, which then takes nothing of other code;
// - until the stream is claimed, other code of that plugin made after its worker received the
//   request: code of no request's run, or the run of an earlier request whose own stream ended
//   by its flush; the run of an earlier request whose stream was replaced (Next, a stop), only
//   once the play's run has ended without claiming it. Until then it is held, answered later.
// Everything else is refused: what was made before the worker knew of the play, what another
// plugin makes, anything once the stream was flushed or the play is over.
class ByteStreamPlay {
public:
    // Answered for a chunk no stream takes; the native player answers a count, never negative.
    static constexpr qint64 refused = -1;

    // `earlier`: the play before, whose outcomes carry over; none for the player's first.
    explicit ByteStreamPlay(ByteStreamPlay* earlier = nullptr);
    ~ByteStreamPlay();
    ByteStreamPlay(const ByteStreamPlay&) = delete;
    ByteStreamPlay& operator=(const ByteStreamPlay&) = delete;

    // The play is asked of the plugin on `worker` as its source request `request`.
    void asked(int worker, int request);
    // The run of `request` on `worker` can go on no further by itself.
    void runEnded(int worker, int request);
    // Decides a chunk (or a flush) from `origin`: `decide(true)` to feed it, `decide(false)` to
    // refuse it, at once or, for a held one, later, in the order the feeds came.
    void admit(const FeedOrigin& origin, bool isFlush, std::function<void(bool take)> decide);
    // The play is over: held feeds are refused, and nothing more is taken.
    void close();

private:
    enum class Verdict { take, hold, refuse };
    Verdict _judge(const FeedOrigin& origin) const;
    void _release(bool take);
    void _logRefused(const FeedOrigin& origin, bool isFlush);
    // Whether the stream of `request`'s play on `worker` ended by its own flush.
    bool _flushedBefore(int worker, int request) const;

    struct Outcome {
        int worker;
        int request;
        bool flushed;
    };
    struct Held {
        std::function<void(bool)> decide;
        FeedOrigin origin;
        bool isFlush;
    };
    int _worker = 0;   // the plugin asked for this play; 0 while none is
    int _request = 0;  // its source request
    bool _claimed = false;
    bool _runEnded = false;
    bool _flushed = false;
    bool _closed = false;
    bool _loggedRefusal = false;
    std::deque<Outcome> _earlier;  // of the plays before, the newest last
    std::vector<Held> _held;
    Logger _logger{QStringLiteral("ByteStreamPlay: ")};
};
