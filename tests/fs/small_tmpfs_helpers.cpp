/*
 * Uses a 256 KiB tmpfs to let tests meet a full or read-only folder. Check isMounted before
 * fill(), which would otherwise write to the underlying disk.
 */
#include "fs/small_tmpfs_helpers.h"

#include <QFile>

#include <sys/mount.h>

namespace {
constexpr const char* options = "size=256k,mode=0700";
}

SmallTmpfs::SmallTmpfs(QString at) : dir(std::move(at)) {
    isMounted = ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options) == 0;
}

SmallTmpfs::~SmallTmpfs() {
    if (isMounted) ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill() const {
    QFile filler(dir + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    const QByteArray block(4096, 'f');
    // Unbuffered, so a full disk shows here as a short or failed write.
    while (filler.write(block) == block.size()) {}
    return true;
}

bool SmallTmpfs::drain() const { return QFile::remove(dir + QStringLiteral("/filler")); }

bool SmallTmpfs::setReadOnly(bool isReadOnly) const {
    // MS_REMOUNT changes the existing mount, so its files stay.
    const unsigned long flags = MS_REMOUNT | (isReadOnly ? MS_RDONLY : 0);
    return isMounted && ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", flags, options) == 0;
}
