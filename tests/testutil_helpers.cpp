#include "testutil.h"

#include <QTemporaryFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

StdoutCapture::StdoutCapture() {
    QTemporaryFile file;
    file.setAutoRemove(false);
    file.open();
    _path = file.fileName();
    file.close();
    std::fflush(stdout);
    _saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(_path.toLocal8Bit().constData(), O_WRONLY | O_TRUNC);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    // A failing check inside the capture writes its report to stdout too: show what was caught.
    const QByteArray caught = QTest::currentTestFailed() ? readAll(_path) : QByteArray();
    ::dup2(_saved, STDOUT_FILENO);
    ::close(_saved);
    if (!caught.isEmpty()) std::fwrite(caught.constData(), 1, size_t(caught.size()), stdout);
    QFile::remove(_path);
}

QByteArray StdoutCapture::take() {
    std::fflush(stdout);
    QByteArray bytes = readAll(_path);
    ::ftruncate(STDOUT_FILENO, 0);
    ::lseek(STDOUT_FILENO, 0, SEEK_SET);
    return bytes;
}
