#pragma once

#include <QString>

enum class AudioLogLevel { info, error, none };

// The audio front's console reports. Its level is fixed at error: the native players' log
// events are never printed.
class AudioLogger {
public:
    static constexpr AudioLogLevel logLevel = AudioLogLevel::error;

    static void log(const QString& message);
    // Red: "Pelloq Exception: " + the text, then "\n" + the stack trace when there is one.
    static void error(const QString& text, const QString& stackTrace = {});
};
