// Fuzz target of the MP4 atom parser and writer: any bytes either fail with M4aException or
// parse; what parses rebuilds stably, and tags written into it read back. The top-level walk
// over the same bytes as a file either fails with M4aException or finds a moov that parses.
#include "tarnel/AtomWalker.h"
#include "tarnel/M4a.h"

#include <QBuffer>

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
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    try {
        (void)Tarnel(tarnel::readTopLevelAtom(device, "moov", qint64(1) << 24)).getDuration();
    } catch (const M4aException&) {
    }

    std::unique_ptr<Tarnel> file;
    try {
        file = std::make_unique<Tarnel>(bytes);
    } catch (const M4aException&) {
        return 0;
    }
    const QByteArray rebuilt = file->build2().bytes();
    check(rebuilt.size() == bytes.size(), "rebuilding changed the size");
    check(Tarnel(rebuilt).build2().bytes() == rebuilt, "rebuilding is not stable");

    file->getCommonTags();
    (void)file->getDuration();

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
