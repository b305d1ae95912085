// Fuzz target of the partner's file lists: any bytes either fail with AppException or give a list
// of bare, distinct names of the list's kind with well-formed digests, which encodes and decodes
// back to itself and differs from itself in nothing.
#include "logic/ws/FileDTO.h"
#include "logic/ws/FileListInfoDTO.h"

#include <QSet>

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_ws_filelist: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QString kinds[] = {syncKind::mp3, syncKind::m4a, syncKind::m3u};
    const QString& kind = kinds[data[0] % 3];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    FileInfoList list;
    try {
        list = FileInfoList::fromBytes(bytes, kind);
    } catch (const AppException&) {
        return 0;
    }
    QSet<QString> names;
    for (const FileInfo& info : list.list) {
        check(isBareName(info.filename, kind), "a name that is not bare or of another kind");
        check(!names.contains(info.filename), "a name listed twice");
        names.insert(info.filename);
        check(info.hash.size() == (kind == syncKind::m3u ? 32 : 0), "a digest of the wrong size");
    }
    check(FileInfoList::fromBytes(list.toBytes(), kind) == list, "a list does not round-trip");
    check(FileInfoList::filenameDifference(list, list).list.isEmpty(), "a list differs from itself by name");
    check(FileInfoList::fullDifference(list, list).list.isEmpty(), "a list differs from itself");
    check(cleanDifference(list, FileInfoList{}) == list, "cleaning against nothing keeps less than all");
    return 0;
}
