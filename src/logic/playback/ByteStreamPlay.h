#pragma once

#include "logic/Logger.h"
#include "platform/audio/AudioChannel.h"

// The byte-stream state of one play: made as the play begins, held by its player and replaced
// whole by the next play's. A chunk or flush of a plugin feeds the byte stream that the plugin
// set last before it, in the order the plugin's calls reach the host, while that stream was
// neither replaced, stopped nor flushed; only the plugin whose source request made the play
// feeds it. Everything else feeds nothing. The host's own code is not asked.
class ByteStreamPlay {
public:
    // Answered for a chunk that feeds nothing, as the native player answers one it drops; a chunk
    // fed gets the native player's answer.
    static constexpr qint64 refused = AudioChannel::droppedChunk;

    // Plugins are told apart by their worker's number (DartJsProxy::serial), never 0.
    // The play's source request goes to `plugin`.
    void asked(int plugin);
    // `plugin` (0: the host's own code) sets a byte stream as the player's source.
    void streamSet(int plugin);
    // The player's source is replaced by a URL or a file, or the player is stopped.
    void streamEnded();
    // Whether a chunk (or a flush) of `plugin` feeds the stream; logs once a play when it does not.
    bool feeds(int plugin, bool isFlush);

private:
    enum class Stream { unset, open, flushed, ended };

    int _plugin = 0;  // the one asked for the play; 0: none (a file's play)
    Stream _stream = Stream::unset;
    bool _loggedRefusal = false;
    Logger _logger{QStringLiteral("ByteStreamPlay: ")};
};
