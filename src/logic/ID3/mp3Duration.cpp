#include "logic/ID3/mp3Duration.h"

#include "logic/Exception.h"
#include "logic/ID3/ID3TagsV1.h"
#include "logic/ID3/ID3TagsV2.h"
#include "logic/async.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Bytes read at a time: a first read takes the smallest size, each read that goes on from the
// last one twice as much, up to the largest, which is also the most held in memory.
constexpr qint64 smallestRead = 4 * 1024;
constexpr qint64 windowSize = 64 * 1024;
// How far junk before the first frame is searched, and damage between two frames.
constexpr qint64 firstFrameSearch = 1024 * 1024;
constexpr qint64 resyncSearch = 4 * 1024 * 1024;
// CBR check: runs of frames at the start, at the end, and at places spread through the audio:
// at least this many, one more for each placeSpacing bytes of audio, at most maxPlaces.
constexpr int framesPerPlace = 8;
constexpr qint64 minPlaces = 64;
constexpr qint64 maxPlaces = 1024;
constexpr qint64 placeSpacing = 256 * 1024;
constexpr qint64 apeFooterSize = 32;

constexpr int bitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG 1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG 1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG 1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG 2 and 2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG 2 and 2.5 layers II, III
};
constexpr int sampleRates[3] = {44100, 48000, 32000}; // MPEG 1; halved for 2, quartered for 2.5

[[noreturn]] void failRead(const QIODevice& file) {
    throw AppException(QStringLiteral("Can't read the file: ") + file.errorString());
}

// A file read through one window of at most windowSize bytes.
class Window {
public:
    explicit Window(QIODevice& file) : _file(file), _size(file.size()) {}

    qint64 size() const { return _size; }

    // The `n` bytes from `pos` (n at most windowSize); fewer at the end of the file.
    QByteArrayView at(qint64 pos, qint64 n) {
        if (pos < _start || pos + n > _start + _bytes.size()) load(pos, n);
        return QByteArrayView(_bytes).sliced(pos - _start).first(std::min<qint64>(n, _start + _bytes.size() - pos));
    }
    // As many bytes from `pos` as the window holds, at least 4 unless the file ends first.
    QByteArrayView from(qint64 pos) {
        if (pos < _start || pos + 4 > _start + _bytes.size()) load(pos, 4);
        return QByteArrayView(_bytes).sliced(pos - _start);
    }

private:
    void load(qint64 pos, qint64 n) {
        const bool goesOn = !_bytes.isEmpty() && pos >= _start && pos <= _start + _bytes.size();
        _readSize = goesOn ? std::min(2 * _readSize, windowSize) : smallestRead;
        _start = std::min(pos, _size);
        _bytes.resize(std::min(std::max(n, _readSize), _size - _start));
        if (!_file.seek(_start) || _file.read(_bytes.data(), _bytes.size()) != _bytes.size()) failRead(_file);
    }

    QIODevice& _file;
    qint64 _size;
    qint64 _start = 0;
    qint64 _readSize = smallestRead;
    QByteArray _bytes;
};

struct Frame {
    qint64 pos = 0;
    MpegFrameHeader header;
};

// Frames of slack past the encoder's delay and padding (a frame count that counts its own header
// frame, a last frame a decoder drops), and in their place where no LAME tag gives them.
constexpr qint64 slackFramesPastTag = 2;
constexpr qint64 slackFramesWithoutTag = 4;

// What the first frame says of the whole stream.
struct StreamHeader {
    bool isPresent = false;     // a Xing, Info or VBRI frame: it holds no audio
    quint32 frames = 0;         // the stream's frame count, 0 when not given
    // The samples a LAME tag says the encoder put before and after the audio (its delay and
    // padding), which a decoder leaves out; none without such a tag.
    std::optional<qint64> encoderSamples{};
};

// The delay and padding of a LAME tag at `at` (LAME's own, or FFmpeg's of the same layout): 12 bits
// each, 21 bytes after the encoder's name.
std::optional<qint64> lameTagSamples(QByteArrayView frame, qsizetype at) {
    if (frame.size() < at + 24) return std::nullopt;
    const QByteArrayView name = frame.sliced(at, 4);
    if (name != "LAME" && name != "Lavc" && name != "Lavf") return std::nullopt;
    const quint32 bits = quint32(quint8(frame[at + 21])) << 16 | quint32(quint8(frame[at + 22])) << 8 | quint8(frame[at + 23]);
    return qint64(bits >> 12) + qint64(bits & 0xFFF);
}

StreamHeader streamHeaderOf(const MpegFrameHeader& header, QByteArrayView frame) {
    const auto word = [&](qsizetype at) { return qFromBigEndian<quint32>(frame.data() + at); };
    // Xing and Info stand right after the side information, the LAME tag right after their fields.
    const qsizetype xing = 4 + (header.version == 1 ? (header.isMono ? 17 : 32) : (header.isMono ? 9 : 17));
    if (frame.size() >= xing + 8 && (frame.sliced(xing, 4) == "Xing" || frame.sliced(xing, 4) == "Info")) {
        const quint32 flags = word(xing + 4);
        const bool hasFrames = flags & 1;
        const qsizetype lame = xing + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
        return {true, hasFrames && frame.size() >= xing + 12 ? word(xing + 8) : 0, lameTagSamples(frame, lame)};
    }
    // VBRI: 32 bytes after the header, the frame count after version, delay, quality and bytes.
    constexpr qsizetype vbri = 36;
    if (frame.size() >= vbri + 18 && frame.sliced(vbri, 4) == "VBRI") return {true, word(vbri + 14)};
    return {};
}

std::chrono::microseconds lengthOf(qint64 frames, const MpegFrameHeader& header) {
    return std::chrono::microseconds(frames * header.samplesPerFrame * 1'000'000 / header.sampleRate);
}

class Mp3Reader {
public:
    explicit Mp3Reader(QIODevice& file) : _window(file) {}

    std::chrono::microseconds duration() {
        findAudio();
        const std::optional<Frame> first = findFrame(_begin, _begin + firstFrameSearch, nullptr);
        if (!first) throw AppException(QStringLiteral("no MPEG audio frames found"));
        const StreamHeader stream = streamHeaderOf(first->header, _window.at(first->pos, first->header.frameLength));
        const qint64 audio = stream.isPresent ? first->pos + first->header.frameLength : first->pos;
        // The header frame holds no audio: what it tells of frames that are not there is no length.
        if (stream.isPresent && !findFrame(audio, audio + resyncSearch, &first->header)) {
            withoutAudio = true;
            return std::chrono::microseconds(0);
        }
        if (stream.frames > 0) return lengthOf(stream.frames, first->header);

        const std::optional<MpegFrameHeader> base = audio == first->pos ? first->header : frameAt(audio, &first->header);
        if (base) {
            if (const std::optional<qint64> frames = constantBitrateFrames(audio, *base)) return lengthOf(*frames, *base);
        }
        walked = true;
        return lengthOf(countFrames(audio, first->header), first->header);
    }

    // How much shorter than its frames a whole stream may play (see readMp3PlayedSlack).
    Mp3PlayedSlack playedSlack() {
        findAudio();
        const std::optional<Frame> first = findFrame(_begin, _begin + firstFrameSearch, nullptr);
        if (!first) throw AppException(QStringLiteral("no MPEG audio frames found"));
        const MpegFrameHeader& header = first->header;
        const StreamHeader stream = streamHeaderOf(header, _window.at(first->pos, header.frameLength));
        const qint64 samples = stream.encoderSamples ? *stream.encoderSamples + slackFramesPastTag * header.samplesPerFrame
                                                     : slackFramesWithoutTag * header.samplesPerFrame;
        const std::chrono::microseconds slack(samples * 1'000'000 / header.sampleRate);
        if (stream.frames == 0) return {slack};
        return {slack, lengthOf(stream.frames, header)};
    }

    // The length took a walk over every frame: the file tells it nowhere, and a player guesses it.
    bool walked = false;
    // Only a header frame, no audio frame after it.
    bool withoutAudio = false;

private:
    // The audio bytes: after a leading ID3v2 tag, before an ID3v1 block and an APEv2 tag.
    void findAudio() {
        const qint64 size = _window.size();
        if (const auto id3v2 = readId3v2Header(_window.at(0, 10).toByteArray())) _begin = std::min(id3v2->totalSize(), size);
        _end = size;
        if (_end - _begin >= ID3TagsV1::blockSize && _window.at(_end - ID3TagsV1::blockSize, 3) == "TAG")
            _end -= ID3TagsV1::blockSize;
        if (_end - _begin >= apeFooterSize) {
            const QByteArrayView footer = _window.at(_end - apeFooterSize, apeFooterSize);
            if (footer.size() == apeFooterSize && footer.first(8) == "APETAGEX") {
                // The size counts the items and the footer; a header adds 32 bytes.
                const qint64 tagSize = qFromLittleEndian<quint32>(footer.data() + 12) +
                                       ((qFromLittleEndian<quint32>(footer.data() + 20) & 0x80000000u) ? apeFooterSize : 0);
                _end = std::max(_begin, _end - tagSize);
            }
        }
    }

    // A frame of the stream at `pos` that ends inside the audio.
    std::optional<MpegFrameHeader> frameAt(qint64 pos, const MpegFrameHeader* stream) {
        if (pos + 4 > _end) return std::nullopt;
        const QByteArrayView bytes = _window.at(pos, 4);
        auto header = MpegFrameHeader::parse(reinterpret_cast<const uchar*>(bytes.data()));
        if (!header || (stream && !header->isSameStream(*stream)) || pos + header->frameLength > _end) return std::nullopt;
        return header;
    }

    // The first frame in [from, to) that the next frame (or the end of the audio) confirms: a
    // single header may be a chance pattern inside junk or audio data.
    std::optional<Frame> findFrame(qint64 from, qint64 to, const MpegFrameHeader* stream) {
        to = std::min(to, _end - 3);
        for (qint64 pos = from; pos < to;) {
            QByteArrayView bytes = _window.from(pos);
            bytes = bytes.first(std::min<qint64>(bytes.size(), to - pos));
            const void* hit = std::memchr(bytes.data(), 0xFF, size_t(bytes.size()));
            if (!hit) {
                pos += std::max<qsizetype>(bytes.size(), 1);
                continue;
            }
            pos += static_cast<const char*>(hit) - bytes.data();
            if (const auto header = frameAt(pos, stream)) {
                const qint64 next = pos + header->frameLength;
                if (next == _end || frameAt(next, &*header)) return Frame{pos, *header};
            }
            ++pos;
        }
        return std::nullopt;
    }

    // The frame count of a stream proven to be of one bitrate, none otherwise. Counted from the
    // first frame, frame k of such a stream starts at exactly k times the average frame length (the
    // padded frames a padding rule spreads make up the fraction; where it pads from is the
    // encoder's, so one slot more is allowed), and the last frame ends where the audio does. Every
    // frame of runs at the start, at the end and at many places between must stand there with the
    // first frame's bitrate.
    //
    // The grid proves only rates where no frame is whole slots: 44.1 kHz and its halves and
    // quarters (22.05, 11.025 kHz), at every bitrate, version and layer. There a frame of one
    // bitrate stays on the grid only by the padding a constant-bitrate encoder spreads, and a
    // stream of frames never padded (as VBR encoders write them) drifts a fraction of a slot off
    // it with every frame. At 48 and 32 kHz and their halves and quarters every frame of every
    // bitrate is whole slots, never padded: a run of frames of other bitrates whose bytes make
    // whole frames of the first (a 64 kbit/s frame is two of 32) keeps every later frame on the
    // grid, and no sample of places tells it from one bitrate. Such streams are walked.
    std::optional<qint64> constantBitrateFrames(qint64 audio, const MpegFrameHeader& base) {
        const bool isLayer1 = base.layer == 1;
        const qint64 slot = isLayer1 ? 4 : 1;
        // Slots per frame as a fraction: bitrate * samples / 8 / rate bytes.
        const qint64 numerator = qint64(base.bitrate) * base.samplesPerFrame / 8 / slot;
        const qint64 denominator = base.sampleRate;
        if (numerator % denominator == 0) return std::nullopt;
        const auto gridAt = [&](qint64 k) { return audio + k * numerator / denominator * slot; };
        const qint64 bytes = _end - audio;
        // The count whose grid end is the end of the audio, with or without a last padded slot.
        qint64 count = bytes / slot * denominator / numerator;
        for (const qint64 candidate : {count - 1, count, count + 1}) {
            if (candidate > 0 && (gridAt(candidate) == _end || gridAt(candidate) + slot == _end)) count = candidate;
        }
        if (count <= 0 || (gridAt(count) != _end && gridAt(count) + slot != _end)) return std::nullopt;
        // Frame k on its place, of the first frame's bitrate.
        const auto isOnGrid = [&](qint64 k) {
            for (const qint64 pos : {gridAt(k), gridAt(k) + slot}) {
                const auto header = frameAt(pos, &base);
                if (header && header->bitrate == base.bitrate) return true;
            }
            return false;
        };
        const auto runFrom = [&](qint64 k) {
            for (qint64 i = std::max<qint64>(k, 0); i < std::min(k + framesPerPlace, count); ++i) {
                if (!isOnGrid(i)) return false;
            }
            return true;
        };
        const qint64 places = std::clamp(bytes / placeSpacing, minPlaces, maxPlaces);
        if (!runFrom(0) || !runFrom(count - framesPerPlace)) return std::nullopt;
        for (qint64 place = 1; place < places; ++place) {
            if (!runFrom(count * place / places)) return std::nullopt;
        }
        return count;
    }

    // Every frame of the stream from `pos`, skipping damage between frames; damage longer than
    // resyncSearch ends the audio (a walk over a terabyte of junk would never end).
    qint64 countFrames(qint64 pos, const MpegFrameHeader& stream) {
        qint64 frames = 0;
        while (pos < _end) {
            if (const auto header = frameAt(pos, &stream)) {
                ++frames;
                pos += header->frameLength;
            } else if (const auto next = findFrame(pos + 1, pos + 1 + resyncSearch, &stream)) {
                pos = next->pos;
            } else {
                break;
            }
        }
        return frames;
    }

    Window _window;
    qint64 _begin = 0;
    qint64 _end = 0;
};

} // namespace

std::optional<MpegFrameHeader> MpegFrameHeader::parse(const uchar* b) {
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;

    MpegFrameHeader h;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    const int table = h.version == 1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
    h.bitrate = bitrates[table][bitrateIndex] * 1000;
    h.sampleRate = sampleRates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.isMono = (b[3] >> 6) == 3;
    const int padding = (b[2] >> 1) & 1;
    if (h.layer == 1) {
        h.samplesPerFrame = 384;
        h.frameLength = (12 * h.bitrate / h.sampleRate + padding) * 4;
    } else {
        h.samplesPerFrame = h.layer == 3 && h.version != 1 ? 576 : 1152;
        h.frameLength = h.samplesPerFrame / 8 * h.bitrate / h.sampleRate + padding;
    }
    return h;
}

bool MpegFrameHeader::isSameStream(const MpegFrameHeader& other) const {
    return version == other.version && layer == other.layer && sampleRate == other.sampleRate;
}

Mp3Length readMp3Length(QIODevice& file) {
    Mp3Reader reader(file);
    const std::chrono::microseconds duration = reader.duration();
    return {duration, reader.walked, reader.withoutAudio};
}

Mp3Length readMp3Length(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    return readMp3Length(file);
}

QCoro::Task<Mp3Length> readMp3LengthAsync(QString path) {
    auto task = runOnWorker([path = std::move(path)] { return readMp3Length(path); });
    co_return co_await std::move(task);
}

Mp3PlayedSlack readMp3PlayedSlack(QIODevice& file) {
    return Mp3Reader(file).playedSlack();
}

Mp3PlayedSlack readMp3PlayedSlack(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    return readMp3PlayedSlack(file);
}

QCoro::Task<Mp3PlayedSlack> readMp3PlayedSlackAsync(QString path) {
    auto task = runOnWorker([path = std::move(path)] { return readMp3PlayedSlack(path); });
    co_return co_await std::move(task);
}
