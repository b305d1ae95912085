// Fuzz target of the MP4 atom parser and writer: any bytes either fail with M4aException or
// parse; what parses rebuilds stably, and tags written into it read back.
#include "tarnel/M4a.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_tarnel: %s\n", what);
    std::abort();
}

Tags tagsToWrite() {
    Tags tags;
    tags.title = QStringLiteral("Title ©");
    tags.artist = QStringLiteral("Артист");
    tags.album = QStringLiteral("Album");
    tags.year = QStringLiteral("1999");
    tags.genre = QStringLiteral("Genre");
    tags.track = QStringLiteral("7");
    tags.picture = PictureTag{QStringLiteral("image/jpeg"), QByteArray("\xFF\xD8\xFF", 3)};
    return tags;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::unique_ptr<Tarnel> file;
    try {
        file = std::make_unique<Tarnel>(bytes);
    } catch (const M4aException&) {
        return 0;
    }
    const QByteArray rebuilt = file->build2().bytes();
    check(rebuilt.size() == bytes.size(), "rebuilding changed the size");
    check(Tarnel(rebuilt).build2().bytes() == rebuilt, "rebuilding is not stable");

    try {
        file->getCommonTags();
    } catch (const M4aException&) {
    }

    const Tags written = tagsToWrite();
    QByteArray tagged;
    try {
        tagged = file->setTags(written).build2().bytes();
    } catch (const M4aException&) {
        return 0;
    }
    Tags read = Tarnel(tagged).getCommonTags();
    check(read.title == written.title && read.artist == written.artist && read.album == written.album &&
              read.year == written.year && read.genre == written.genre && read.picture == written.picture,
          "tags written do not read back");
    return 0;
}
