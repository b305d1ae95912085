#include "logic/Logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>
#include <filesystem>

namespace {
struct Switches {
    bool isLogToFile = true;
    bool isLogDebug = false;
    bool isLogTrace = false;
    bool isLogView = false;
    bool isLogBuild = false;
    QString logFilepath;
};

Switches& switches() {
    thread_local Switches s;
    return s;
}

// Raw stdout write for the logger's own failures: never goes through a logger again.
void printRaw(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
} // namespace

Logger::Logger(QString prefix) : _prefix(std::move(prefix)) {}

bool& Logger::isLogToFile() { return switches().isLogToFile; }
bool& Logger::isLogDebug() { return switches().isLogDebug; }
bool& Logger::isLogTrace() { return switches().isLogTrace; }
bool& Logger::isLogView() { return switches().isLogView; }
bool& Logger::isLogBuild() { return switches().isLogBuild; }
QString& Logger::logFilepath() { return switches().logFilepath; }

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
    return enUs.toString(QDateTime::currentDateTime(), QStringLiteral("yy-MM-dd_HH:mm:ss"));
}

void Logger::log(const QString& message, const QString& color) {
    const QString text = _prefix + colorSequence(color) + message + QStringLiteral("\x1b[0m");
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    if (isLogToFile() && !logFilepath().isEmpty()) logToFile(text);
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
    const QString line = QLatin1Char('[') + nowFormatted() + QStringLiteral("] ") + text + QLatin1Char('\n');
    QFile file(logFilepath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line.toUtf8()) < 0)
        printRaw(QStringLiteral("Error writing to log file.\n\tError: ") + file.errorString());
    file.close();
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
