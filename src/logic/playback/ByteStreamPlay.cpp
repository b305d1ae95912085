#include "logic/playback/ByteStreamPlay.h"

#include <utility>

void ByteStreamPlay::asked(int plugin) { _plugin = plugin; }

// Another's stream, or the host's, replaces the plugin's: the plugin's calls feed nothing.
void ByteStreamPlay::streamSet(int plugin) { _stream = plugin != 0 && plugin == _plugin ? Stream::open : Stream::ended; }

void ByteStreamPlay::streamEnded() { _stream = Stream::ended; }

bool ByteStreamPlay::feeds(int plugin, bool isFlush) {
    QString why;
    if (plugin != _plugin) why = QStringLiteral("it was not asked for this play (another plugin's play, or a file's)");
    else if (_stream == Stream::unset) why = QStringLiteral("they came before its stream was set in this play: set the stream first, then push");
    else if (_stream == Stream::flushed) why = QStringLiteral("its stream was flushed");
    else if (_stream == Stream::ended) why = QStringLiteral("its stream was replaced or stopped");
    if (why.isEmpty()) {
        if (isFlush) _stream = Stream::flushed;
        return true;
    }
    // Once a play: a loop that goes on pushing would fill the log.
    if (!std::exchange(_loggedRefusal, true))
        _logger.warn(QStringLiteral("No byte stream takes the %1 of plugin %2: %3")
                         .arg(isFlush ? QStringLiteral("flushes") : QStringLiteral("chunks"))
                         .arg(plugin)
                         .arg(why));
    return false;
}
