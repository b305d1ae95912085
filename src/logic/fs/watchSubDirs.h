#pragma once

#include <QString>

#include <functional>

class FolderWatcher;
class QObject;

// Milliseconds since the watch started; injectable for tests.
using ElapsedClock = std::function<qint64()>;
inline constexpr qint64 watchWindowMs = 2000;
// Watches every immediate subfolder of `dir` (those that exist now) and calls `callback` for a
// change to a ".js" path, at most once per 2000 ms and not in the first 2000 ms. The watcher
// lives until `parent` (by default the application) goes; nullptr when `dir` does not exist.
FolderWatcher* watchSubDirs(const QString& dir, std::function<void()> callback, QObject* parent = nullptr,
                            ElapsedClock clock = {});
