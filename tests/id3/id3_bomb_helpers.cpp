#include "id3/id3_bomb_helpers.h"

#include "testutil.h"

#include <QFile>

#include <zlib.h>

#include <atomic>
#include <cstddef>

// The sanitizer's allocator, when the process runs on it (built in, or preloaded).
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                                    void (*onFree)(const volatile void*));
__attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {
// Bytes the program holds on the heap as it asked for them, and their peak since the last reset.
std::atomic<qint64> heapBytes{0};
std::atomic<qint64> heapPeak{0};

void onMalloc(const volatile void*, size_t size) {
    const qint64 now = heapBytes.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size);
    qint64 peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}

void onFree(const volatile void* p) {
    if (p) heapBytes.fetch_sub(qint64(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

// From the start of the program, so that nearly every block freed later was counted when made.
const bool isHeapCounted = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
                           __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;

QByteArray syncSafe(quint32 n) {
    const char bytes[] = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    return QByteArray(bytes, 4);
}

QByteArray bigEndian(quint32 n) {
    const char bytes[] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(bytes, 4);
}

// Deflates `input` and flushes with `flush`; answers what came out.
QByteArray deflateStep(z_stream& stream, const QByteArray& input, int flush) {
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = uInt(input.size());
    char chunk[64 * 1024];
    do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        deflate(&stream, flush);
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    } while (stream.avail_out == 0);
    return out;
}

qint64 statusKb(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

QByteArray id3TextFrame24(const QByteArray& id, const QString& text) {
    const QByteArray body = '\x03' + text.toUtf8();
    return id + syncSafe(quint32(body.size())) + QByteArray(2, '\0') + body;
}

QByteArray id3Tag24(const QByteArray& frames) {
    return QByteArray("ID3\x04\x00\x00", 6) + syncSafe(quint32(frames.size())) + frames;
}

QByteArray id3Frame23(const QByteArray& id, const QByteArray& body) {
    return id + bigEndian(quint32(body.size())) + QByteArray(2, '\0') + body;
}

QByteArray id3Tag23(const QByteArray& frames) {
    return QByteArray("ID3\x03\x00\x00", 6) + syncSafe(quint32(frames.size())) + frames;
}

QByteArray utf16WithoutMark(const QString& text, bool isBigEndian) {
    QByteArray out;
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
        out.append(isBigEndian ? high : low).append(isBigEndian ? low : high);
    }
    return out;
}

QByteArray zlibOfZeros(const QByteArray& prefix, int zeroMiB) {
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    // A full flush forgets the history, so every MiB of zeros after one deflates to the same bytes.
    QByteArray out = deflateStep(stream, prefix, Z_FULL_FLUSH);
    const QByteArray zeros(1 << 20, '\0');
    const QByteArray block = deflateStep(stream, zeros, Z_FULL_FLUSH);
    out.reserve(out.size() + block.size() * zeroMiB + 16);
    for (int i = 0; i < zeroMiB; ++i) out += block;
    QByteArray end = deflateStep(stream, {}, Z_FINISH);
    deflateEnd(&stream);
    // The checksum closes the stream: that of everything it inflates to.
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(prefix.constData()), uInt(prefix.size()));
    const uLong zerosAdler = adler32(1, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    for (int i = 0; i < zeroMiB; ++i) adler = adler32_combine(adler, zerosAdler, z_off_t(zeros.size()));
    end.replace(end.size() - 4, 4, bigEndian(quint32(adler)));
    return out + end;
}

QByteArray compressedFrame24(const QByteArray& id, const QByteArray& stream, quint32 declared) {
    // Second flag byte: compression (0x08) and data length indicator (0x01).
    const QByteArray body = syncSafe(declared) + stream;
    return id + syncSafe(quint32(body.size())) + QByteArray("\x00\x09", 2) + body;
}

QByteArray compressedFrame23(const QByteArray& id, const QByteArray& stream, quint32 declared) {
    // Second flag byte: compression (0x80); the decompressed size is a plain 32-bit number.
    QByteArray frame = id3Frame23(id, bigEndian(declared) + stream);
    frame[9] = '\x80';
    return frame;
}

QByteArray pictureBodyPrefix() { return QByteArray("\x03image/png\x00\x03\x00", 13); }

QByteArray mp3WithCompressedCover(const QString& title, int declaredMiB, int inflatedMiB) {
    const QByteArray cover = compressedFrame24("APIC", zlibOfZeros(pictureBodyPrefix(), inflatedMiB), quint32(declaredMiB) << 20);
    const QByteArray frames = id3TextFrame24("TIT2", title) + cover + id3TextFrame24("TPE1", QStringLiteral("After the cover"));
    return id3Tag24(frames) + readAll(fixturePath(QStringLiteral("id3/audio.mp3")));
}

QByteArray mp3WithManyFrames(const QString& title, int count) {
    QByteArray frames = id3TextFrame24("TIT2", title);
    const QByteArray small = id3TextFrame24("TPE2", QStringLiteral("ab"));
    frames.reserve(frames.size() + small.size() * count);
    for (int i = 0; i < count; ++i) frames += small;
    return id3Tag24(frames) + readAll(fixturePath(QStringLiteral("id3/audio.mp3")));
}

PeakRss::PeakRss() {
    if (isHeapCounted) {
        const qint64 now = heapBytes.load();
        heapPeak.store(now);
        _startKb = now / 1024;
        return;
    }
    // "5" sets the peak back to the current size; without that an earlier peak would hide this one.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool isReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
    _startKb = isReset ? statusKb("VmRSS:") : -1;
}

qint64 PeakRss::growthKb() const {
    if (isHeapCounted) return heapPeak.load() / 1024 - _startKb;
    const qint64 peak = statusKb("VmHWM:");
    return peak < 0 || _startKb < 0 ? -1 : peak - _startKb;
}
