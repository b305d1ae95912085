/*
 * Runs the deletions one after another on the calling thread: nothing is awaited, so the task
 * never suspends midway.
 */
#include "logic/fs/filesHighLevel.h"

#include "logic/Logger.h"
#include "logic/files.h"

QCoro::Task<bool> deleteFilesAsync(QStringList paths) {
    thread_local Logger logger;
    bool ok = true;
    for (const QString& path : paths) {
        if (deleteFile(path)) continue;
        logger.warn(QStringLiteral("Not ok while deleting ") + path);
        ok = false;
    }
    co_return ok;
}
