#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>

// The console (stdout and stderr) is written by a thread of its own, so a console that takes
// nothing (a pager left on its first screen, a paused terminal, a pipe nobody reads, a full disk)
// never holds a thread that logs. What waits for the console is bounded (maxQueuedBytes); lines
// beyond it are dropped and counted, and once the console takes lines again it is told there how
// many it missed. Lines keep the order in which they were given. The writer is never destroyed:
// the process ends whatever it does, a write that waits on the console included.
enum class ConsoleStream { out, err };

// Queues whole lines (each ending in '\n') for the console; never waits on the console.
void writeConsole(QByteArrayView lines, ConsoleStream stream = ConsoleStream::out);

// Waits until what was queued before the call has been written (or dropped), or until the
// writer has made no progress for `stall` (at most `limit` in all); answers whether it got there.
// The process's end uses it, so a console that takes lines still gets the last ones.
bool flushConsole(std::chrono::milliseconds stall = std::chrono::milliseconds(100),
                  std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

// The text that stands on the console in the place of `count` lines it missed.
QByteArray consoleDroppedNote(qint64 count);

// Qt's own messages (warnings from QML and Qt itself, on any thread) go through the writer too,
// formatted as Qt formats them, to stderr. A fatal message is written before Qt ends the process.
void routeQtMessagesToConsole();

inline constexpr qsizetype maxQueuedConsoleBytes = 1024 * 1024;
