/*
 * Turns change signals from the immediate subfolders of one directory into rate-limited callback
 * calls; the lambda connected to the watcher holds the callback, the clock and the time of the
 * last accepted change.
 */
#include "logic/fs/watchSubDirs.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "platform/fs/FolderWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <memory>

namespace {
Logger& logger() {
    thread_local Logger l;
    return l;
}
} // namespace

FolderWatcher* watchSubDirs(const QString& dir, std::function<void()> callback, QObject* parent, ElapsedClock clock) {
    if (!QFileInfo(dir).isDir()) {
        logger().error(QStringLiteral("Directory does not exist."));
        return nullptr;
    }
    if (!clock) {
        // The clock shares ownership of the timer, which must outlive this function.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        clock = [timer] { return timer->elapsed(); };
    }
    auto* watcher = new FolderWatcher(parent ? parent : QCoreApplication::instance());
    const QDir folder(dir);
    const QStringList subDirs = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& name : subDirs) {
        const QString path = folder.filePath(name);
        // A subfolder that can't be watched is only logged, so the watcher is returned even when
        // it watches nothing.
        if (watcher->watch(path)) logger().log(QStringLiteral("Watching directory: ") + path);
        else logger().error(QStringLiteral("Can't watch directory: ") + path);
    }
    QObject::connect(watcher, &FolderWatcher::changed, watcher,
                     [callback = std::move(callback), clock = std::move(clock), lastAccepted = qint64(0)](
                         const QString& path) mutable {
        const qint64 now = clock();
        // Starting from 0, a change at 2000 ms is dropped and one at 2001 accepted; the next must
        // then come after 4001. Dropped changes are not replayed, and other paths don't use up the
        // window.
        if (now <= lastAccepted + watchWindowMs || !path.endsWith(QLatin1String(".js"))) return;
        // Set before the call, so a callback that throws still uses up its window.
        lastAccepted = now;
        try {
            callback();
        } catch (...) {
            logger().exception(QStringLiteral("watchSubDirs"), exceptionText(std::current_exception()));
        }
    });
    return watcher;
}
