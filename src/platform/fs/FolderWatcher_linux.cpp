/*
 * Turns inotify events into changed() signals: watch() maps the kernel's watch descriptor to the
 * folder's path, and readEvents(), run when the inotify descriptor becomes readable, looks that
 * path up again.
 */
#include "platform/fs/FolderWatcher.h"

#ifndef Q_OS_LINUX
#error "FolderWatcher has no implementation for this platform yet"
#endif

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

// QFileSystemWatcher does not reliably report changes to files inside a folder; inotify does.
namespace {
constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF;
}

FolderWatcher::FolderWatcher(QObject* parent) : QObject(parent) {
    _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0) return;
    _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
}

FolderWatcher::~FolderWatcher() {
    if (_fd >= 0) ::close(_fd);
}

bool FolderWatcher::watch(const QString& dir) {
    if (_fd < 0) return false;
    // A folder already watched gives back the same descriptor, so the insert below replaces its
    // path rather than adding an entry.
    const int wd = inotify_add_watch(_fd, QFile::encodeName(dir).constData(), watchedEvents | IN_ONLYDIR);
    if (wd < 0) return false;
    _dirs.insert(wd, dir);
    return true;
}

void FolderWatcher::readEvents() {
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(_fd, buffer, sizeof buffer);
        if (length <= 0) return; // EAGAIN: drained
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Moves past the padded name before the lookup, so the continue below can't loop on
            // one event.
            at += ssize_t(sizeof(inotify_event)) + event->len;
            const auto dir = _dirs.constFind(event->wd);
            if (dir == _dirs.cend()) continue;
            const QString path = event->len ? *dir + QLatin1Char('/') + QFile::decodeName(event->name) : *dir;
            // The kernel sends IN_IGNORED once a watch is gone, for a deleted folder after
            // IN_DELETE_SELF.
            if (event->mask & IN_IGNORED) _dirs.remove(event->wd);
            else Q_EMIT changed(path);
        }
    }
}
