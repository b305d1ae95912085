#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// One logger per unit; the prefix names the unit. Lines go to stdout with ANSI colours and,
// once a log file is set, to that file with a time stamp. Lines logged before that are kept
// (stamped, up to maxKeptBytes) and written when the file is set. The switches, the log path
// and the kept lines are per thread: a background worker starts with the defaults and no file;
// its lines reach the file only when the thread that owns the file takes them (FileRelay).
// While the file cannot be written, that is told once on stdout; the file notes the lines it
// missed once it can be written again.
class Logger {
public:
    explicit Logger(QString prefix = {});

    void log(const QString& message, const QString& color = {});
    void warn(const QString& message) { log(message, QStringLiteral("yellow")); }
    void error(const QString& message) { log(message, QStringLiteral("red")); }
    void green(const QString& message) { log(message, QStringLiteral("green")); }
    void blue(const QString& message) { log(message, QStringLiteral("blue")); }
    void debug(const QString& message, const QString& color = QStringLiteral("blue"));
    void trace(const QString& message);
    void view(const QString& message);
    void build(const QString& message);
    void exception(const QString& where, const QString& error, const QString& stackTrace = {});

    // Appends one stamped line to the log file; called by log() only.
    void logToFile(const QString& text);

    const QString& prefix() const { return _prefix; }

    static void setLogLevels(std::optional<bool> isLogBuild = {}, std::optional<bool> isLogDebug = {},
                             std::optional<bool> isLogToFile = {}, std::optional<bool> isLogTrace = {},
                             std::optional<bool> isLogView = {});

    static bool& isLogToFile();
    static bool& isLogDebug();
    static bool& isLogTrace();
    static bool& isLogView();
    static bool& isLogBuild();
    // Empty means no log file.
    static const QString& logFilepath();
    // Sets the log file and appends the lines kept until now, or drops them while file logging
    // is off. An empty path starts keeping lines again.
    static void setLogFilepath(const QString& path);

    // While it lives, the lines this thread logs without a log file of its own (a worker's) are
    // also added to `lines`, stamped as the file holds them, for appendRelayed on the thread that
    // owns the log file. Relays nest: the innermost one takes the lines.
    class FileRelay {
    public:
        explicit FileRelay(QByteArray& lines);
        ~FileRelay();
        FileRelay(const FileRelay&) = delete;
        FileRelay& operator=(const FileRelay&) = delete;

    private:
        QByteArray* _outer;
    };
    // Appends the lines a FileRelay took to this thread's log file as its own lines go (kept until
    // the file is set, dropped while file logging is off).
    static void appendRelayed(const QByteArray& lines);

    // The ANSI sequence of a colour name; empty for "" and for names outside the table.
    static QString colorSequence(const QString& color);
    static QString nowFormatted();
    // The local time the stamps show; tests replace it.
    static std::function<QDateTime()>& clock();

    static constexpr qint64 maxLogFileSize = 52'428'800;
    // A longer message is cut (with "…"): one line from a plugin must not fill the log file.
    static constexpr qsizetype maxLineLength = 64 * 1024;
    static constexpr int checkEvery = 50;
    // Start-up logs a few kilobytes before the log file is known; a worker never gets one.
    static constexpr qsizetype maxKeptBytes = 64 * 1024;

private:
    void checkLogFile();

    QString _prefix;
    int _counter = 0;
};

// The general logger with an empty prefix, one per thread.
Logger& gLogger();
