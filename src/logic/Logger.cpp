#include "logic/Logger.h"

#include "logic/Console.h"
#include "logic/files.h"
#include "logic/utils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace {
struct Switches {
    bool isLogToFile = true;
    bool isLogDebug = false;
    bool isLogTrace = false;
    bool isLogView = false;
    bool isLogBuild = false;
    QString logFilepath;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // Stamped lines logged while no log file was set, and how many did not fit.
    QByteArray kept;
    int leftOut = 0;
    // Where a worker's lines go for the log file's thread (FileRelay); none outside one.
    QByteArray* relay = nullptr;
    // Lines that could not be appended since the last append that worked.
    qsizetype missedLines = 0;
};

Switches& switches() {
    thread_local Switches s;
    return s;
}

// Raw stdout write for the logger's own failures: never goes through a logger again.
void printRaw(const QString& line) { writeConsole(line.toUtf8() + '\n'); }

QByteArray stampedLine(const QString& text) {
    return (QLatin1Char('[') + Logger::nowFormatted() + QStringLiteral("] ") + text + QLatin1Char('\n')).toUtf8();
}

// Opens the log file to append to it, made when nothing is there; answers why it could not.
// Anything but a regular file is left unopened: opening a FIFO blocks until a reader comes, and
// then every line would wait on that reader.
QString openRegularForAppend(QFile& file, const QString& path) {
    const RegularOpen open = openRegularFile(file, path, QIODevice::WriteOnly | QIODevice::Append);
    if (open.isNotRegular) return path + QStringLiteral(" is ") + open.failure + QStringLiteral(", not a regular file");
    return open.failure;
}

// Appends whole stamped lines. The first failure is told on stdout; later ones are counted until
// an append works again, which first notes in the file what it missed.
void appendToLog(const QString& path, const QByteArray& lines) {
    auto& s = switches();
    QByteArray bytes = lines;
    if (s.missedLines > 0)
        bytes.prepend(stampedLine(Logger::colorSequence(QStringLiteral("yellow")) +
                                  QStringLiteral("%1 lines could not be written to the log file").arg(s.missedLines) +
                                  QStringLiteral("\x1b[0m")));
    QFile file;
    QString failure = openRegularForAppend(file, path);
    errno = 0;
    // A small append is only buffered: a full disk shows at the flush.
    if (failure.isEmpty() && file.write(bytes) == bytes.size() && file.flush()) {
        s.missedLines = 0;
        return;
    }
    if (failure.isEmpty()) failure = failureReason(file, errno);
    if (s.missedLines == 0) printRaw(QStringLiteral("Error writing to log file.\n\tError: ") + failure);
    s.missedLines += lines.count('\n');
}

void keep(const QByteArray& lines) {
    auto& s = switches();
    if (s.kept.size() + lines.size() <= Logger::maxKeptBytes) s.kept += lines;
    else s.leftOut += int(lines.count('\n'));
}
} // namespace

Logger::Logger(QString prefix) : _prefix(std::move(prefix)) {}

bool& Logger::isLogToFile() { return switches().isLogToFile; }
bool& Logger::isLogDebug() { return switches().isLogDebug; }
bool& Logger::isLogTrace() { return switches().isLogTrace; }
bool& Logger::isLogView() { return switches().isLogView; }
bool& Logger::isLogBuild() { return switches().isLogBuild; }
const QString& Logger::logFilepath() { return switches().logFilepath; }
std::function<QDateTime()>& Logger::clock() { return switches().clock; }

void Logger::setLogFilepath(const QString& path) {
    auto& s = switches();
    if (path != s.logFilepath) s.missedLines = 0; // the lines another file missed
    s.logFilepath = path;
    if (path.isEmpty()) return;
    QByteArray kept = std::exchange(s.kept, {});
    const int leftOut = std::exchange(s.leftOut, 0);
    if (!s.isLogToFile || (kept.isEmpty() && leftOut == 0)) return;
    if (leftOut > 0)
        kept += stampedLine(colorSequence(QStringLiteral("yellow")) +
                            QStringLiteral("%1 lines logged before the log file was set are left out").arg(leftOut) +
                            QStringLiteral("\x1b[0m"));
    appendToLog(path, kept);
}

void Logger::setLogLevels(std::optional<bool> isLogBuild, std::optional<bool> isLogDebug,
                          std::optional<bool> isLogToFile, std::optional<bool> isLogTrace,
                          std::optional<bool> isLogView) {
    auto& s = switches();
    if (isLogBuild) s.isLogBuild = *isLogBuild;
    if (isLogDebug) s.isLogDebug = *isLogDebug;
    if (isLogToFile) s.isLogToFile = *isLogToFile;
    if (isLogTrace) s.isLogTrace = *isLogTrace;
    if (isLogView) s.isLogView = *isLogView;
}

QString Logger::colorSequence(const QString& color) {
    static const char* const names[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    for (int i = 0; i < 8; ++i)
        if (color == QLatin1String(names[i])) return QStringLiteral("\x1b[%1m").arg(30 + i);
    if (color == QLatin1String("reset")) return QStringLiteral("\x1b[0m");
    return {};
}

QString Logger::nowFormatted() {
    static const QLocale enUs(QStringLiteral("en_US"));
    return enUs.toString(clock()(), QStringLiteral("yy-MM-dd_HH:mm:ss"));
}

void Logger::log(const QString& message, const QString& color) {
    const QString text = _prefix + colorSequence(color) + cutText(message, maxLineLength) + QStringLiteral("\x1b[0m");
    // Queued for the console's own thread: a console that takes nothing never holds this one.
    writeConsole(text.toUtf8() + '\n');
    if (!isLogToFile()) return;
    auto& s = switches();
    if (!s.logFilepath.isEmpty()) logToFile(text);
    else if (s.relay) *s.relay += stampedLine(text);
    else keep(stampedLine(text));
}

Logger::FileRelay::FileRelay(QByteArray& lines) : _outer(std::exchange(switches().relay, &lines)) {}

Logger::FileRelay::~FileRelay() { switches().relay = _outer; }

void Logger::appendRelayed(const QByteArray& lines) {
    auto& s = switches();
    if (lines.isEmpty() || !s.isLogToFile) return;
    if (!s.logFilepath.isEmpty()) appendToLog(s.logFilepath, lines);
    else if (s.relay) *s.relay += lines;
    else keep(lines);
}

void Logger::debug(const QString& message, const QString& color) {
    if (isLogDebug()) log(QStringLiteral("[DEBUG]: ") + message, color);
}
void Logger::trace(const QString& message) {
    if (isLogTrace()) log(QStringLiteral("[TRACE]: ") + message);
}
void Logger::view(const QString& message) {
    if (isLogView()) log(QStringLiteral("🌂 View: ") + message);
}
void Logger::build(const QString& message) {
    if (isLogBuild()) log(QStringLiteral("🏡 Build: ") + message);
}

void Logger::exception(const QString& where, const QString& error, const QString& stackTrace) {
    QString text = QStringLiteral("Exception (") + where + QStringLiteral("): ") + error;
    if (!stackTrace.isEmpty()) text += QStringLiteral("\nStacktrace: ") + stackTrace;
    this->error(text);
}

void Logger::logToFile(const QString& text) {
    appendToLog(logFilepath(), stampedLine(text));
    checkLogFile();
}

void Logger::checkLogFile() {
    if (_counter == 0) {
        const QString path = logFilepath();
        std::error_code ec;
        const std::filesystem::path fsPath(path.toStdString());
        const auto size = std::filesystem::file_size(fsPath, ec);
        if (!ec && size > std::uintmax_t(maxLogFileSize)) {
            // rename(2) replaces an existing previous file in one step.
            const auto previous = fsPath.parent_path() / "log_previous.txt";
            std::filesystem::rename(fsPath, previous, ec);
            if (ec) printRaw(QStringLiteral("Error rotating log file.\n\tError: ") + QString::fromStdString(ec.message()));
        }
        _counter = checkEvery;
    }
    --_counter;
}

Logger& gLogger() {
    thread_local Logger logger;
    return logger;
}
