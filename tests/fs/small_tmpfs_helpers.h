#pragma once

#include <QString>

// A small tmpfs mounted over a folder while it lives (root only, as CI runs); unmounted lazily at
// the end. Where none can be mounted, `isMounted` is false and the folder is left as it was.
struct SmallTmpfs {
    QString dir;
    bool isMounted = false;
    explicit SmallTmpfs(QString at);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    // Takes every free block (into the file "filler").
    bool fill() const;
    // Gives the blocks back.
    bool drain() const;
    // Mounts it again read-only, or writable: a folder that refuses every change, root's too.
    bool setReadOnly(bool isReadOnly) const;
};
