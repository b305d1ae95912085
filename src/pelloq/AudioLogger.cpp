/*
 * Writes the audio front's messages to the console, filtered by the compile-time logLevel.
 */
#include "pelloq/AudioLogger.h"

#include "logic/Logger.h"

namespace {
Logger& consoleLogger() {
    // Each thread has its own Logger, made at its first report and kept until the thread ends.
    thread_local Logger logger;
    return logger;
}
} // namespace

void AudioLogger::log(const QString& message) {
    if (logLevel == AudioLogLevel::info) consoleLogger().log(message);
}

void AudioLogger::error(const QString& text, const QString& stackTrace) {
    if (logLevel == AudioLogLevel::none) return;
    QString line = QStringLiteral("Pelloq Exception: ") + text;
    if (!stackTrace.isEmpty()) line += QLatin1Char('\n') + stackTrace;
    consoleLogger().error(line);
}
