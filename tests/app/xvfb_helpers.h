/*
 * Launches Xvfb with the write end of a pipe, reads back the display number the server reports
 * there, and stops the server on destruction.
 */
#pragma once
// An X server of the test's own, on a display it picks itself.
#include <QProcess>
#include <QString>

#include <unistd.h>

class Xvfb {
public:
    bool start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        // Closing our write end afterwards lets read() see end of file if the server exits
        // silently.
        _p.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ::close(fds[1]);
        char number[16] = {};
        const ssize_t n = _p.waitForStarted(5'000) ? ::read(fds[0], number, sizeof number - 1) : -1;
        ::close(fds[0]);
        // "99" plus newline becomes ":99".
        if (n > 0) display = QStringLiteral(":") + QString::fromLatin1(number).trimmed();
        return !display.isEmpty();
    }
    ~Xvfb() {
        _p.terminate();
        _p.waitForFinished(5'000);
    }
    QString display;

private:
    QProcess _p;
};
