// One step of the tag-cache tests, run as a user who may not touch the test's files of mode 000
// (nobody, when started as root), in a process of its own: the test's process has threads, and a
// forked copy of it may not use Qt. The log goes to stdout.
//
//   cache_as_user FILE read-then-write   no folder records are read, then a write succeeds
//   cache_as_user FILE write-three-times three writes, each failing
//
// Exit status: 0 when the step went that way, else the number of the first part that did not;
// 100 when the user could not be changed, 101 for other arguments.
#include "logic/fs/cache.h"
#include "testutil.h"

#include <QCoreApplication>

#include <grp.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
NamedRecord record(const QString& path, const QString& title) {
    return {path, CachedRecord{.tags = Tags{.title = title, .artist = u"Artist"_s}, .extension = u".mp3"_s}};
}
} // namespace

int main(int argc, char** argv) {
    // Before Qt starts a thread of its own.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return 101;
    const CacheConfig cache(args.at(1));
    if (args.at(2) == u"read-then-write"_s) {
        if (cache.readFolderRecordPieces(u"/m"_s)) return 1;
        return cache.writeFolderRecords({record(u"/m/b.mp3"_s, u"b"_s)}, u"/m"_s) ? 0 : 2;
    }
    if (args.at(2) == u"write-three-times"_s) {
        for (int write = 1; write <= 3; ++write) {
            if (cache.writeFolderRecords({record(u"/m/a.mp3"_s, u"a"_s)}, u"/m"_s)) return write;
        }
        return 0;
    }
    return 101;
}
