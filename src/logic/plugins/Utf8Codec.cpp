#include "logic/plugins/Utf8Codec.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The bytes a sequence with this lead byte takes, 0 when it leads none.
int sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

enum class Kind { character, bad, cut };

struct Step {
    size_t length;  // bytes taken; a bad byte after a lead is not taken, it starts afresh
    Kind kind;
};

// The sequence at `p`: the second byte's bounds keep out overlong forms, surrogates and code
// points past U+10FFFF, so that a bad sequence ends where the standard ends it.
Step nextSequence(const uint8_t* p, const uint8_t* end) {
    const uint8_t lead = *p;
    const int length = sequenceLength(lead);
    if (length == 0) return {1, Kind::bad};
    uint8_t lower = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    uint8_t upper = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    for (int i = 1; i < length; ++i) {
        if (p + i == end) return {size_t(i), Kind::cut};
        if (p[i] < lower || p[i] > upper) return {size_t(i), Kind::bad};
        lower = 0x80;
        upper = 0xbf;
    }
    return {size_t(length), Kind::character};
}

// Skips plain ASCII eight bytes at a time: most text is mostly that.
const uint8_t* skipAscii(const uint8_t* p, const uint8_t* end) {
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ull) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

// Decodes the sequences of [p, end) that start before `stop` and gives where the last one ended,
// or nothing when `fatal` and one was bad. The text goes to `out` from the first repair on (from
// the start when `copying`): until then the input stands as it is.
std::optional<const uint8_t*> decodeRange(const uint8_t* p, const uint8_t* end, const uint8_t* stop, std::string& out,
                                          bool& copying, Utf8Carry& left, bool stream, bool fatal) {
    const uint8_t* kept = p;
    while (p < stop) {
        p = skipAscii(p, stop);
        if (p >= stop) break;
        const Step step = nextSequence(p, end);
        if (step.kind == Kind::character) {
            p += step.length;
            continue;
        }
        const bool carried = step.kind == Kind::cut && stream;
        if (!carried && fatal) return std::nullopt;
        out.append(reinterpret_cast<const char*>(kept), size_t(p - kept));
        copying = true;
        if (carried) {
            left.count = int(step.length);
            std::copy_n(p, step.length, left.bytes.begin());
            return end;
        }
        out.append(replacement);
        p += step.length;
        kept = p;
    }
    if (copying) out.append(reinterpret_cast<const char*>(kept), size_t(p - kept));
    return p;
}
} // namespace

int Utf8Carry::packed() const {
    int value = 0;
    for (int i = count - 1; i >= 0; --i) value = value * 256 + bytes[size_t(i)];
    return value * 4 + count;
}

Utf8Carry Utf8Carry::fromPacked(int64_t packed) {
    Utf8Carry carry;
    if (packed <= 0 || packed >= (int64_t(1) << 26)) return carry;
    carry.count = int(packed % 4);
    for (int i = 0; i < carry.count; ++i) carry.bytes[size_t(i)] = uint8_t((packed >> (2 + 8 * i)) & 0xff);
    return carry;
}

Utf8Decoded decodeUtf8(std::string_view input, Utf8Carry& carry, bool stream, bool fatal) {
    Utf8Decoded out;
    const auto* begin = reinterpret_cast<const uint8_t*>(input.data());
    const auto* end = begin + input.size();
    const uint8_t* resume = begin;
    bool copying = false;
    Utf8Carry left;
    if (carry.count > 0) {
        // The carried bytes and enough of the input to end any sequence they start; a sequence
        // cut there is cut at the end of the input too.
        std::array<uint8_t, 6> joined{};
        std::copy_n(carry.bytes.begin(), carry.count, joined.begin());
        const size_t taken = std::min<size_t>(input.size(), 3);
        std::copy_n(begin, taken, joined.begin() + carry.count);
        copying = true;
        const auto reached = decodeRange(joined.data(), joined.data() + carry.count + taken, joined.data() + carry.count,
                                         out.repaired, copying, left, stream, fatal);
        if (!reached) {
            carry = {};
            return Utf8Decoded{true, false, {}};
        }
        resume = left.count > 0 ? end : begin + (*reached - joined.data() - carry.count);
    }
    carry = left;
    if (!decodeRange(resume, end, end, out.repaired, copying, carry, stream, fatal)) {
        carry = {};
        return Utf8Decoded{true, false, {}};
    }
    out.asIs = !copying;
    return out;
}

void replaceSurrogates(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i + 2 < size; ++i) {
        // Lead 0xED with 0xA0 or more is a surrogate's code point; any other 0xED leads a character.
        if (bytes[i] != 0xed || bytes[i + 1] < 0xa0) continue;
        std::memcpy(bytes + i, replacement.data(), replacement.size());
        i += 2;
    }
}

Utf8Fit fitUtf8(std::string_view text, size_t room) {
    Utf8Fit fit;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (fit.bytes < text.size()) {
        const uint8_t lead = bytes[fit.bytes];
        const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        if (fit.bytes + length > room) break;
        fit.bytes += length;
        fit.units += length == 4 ? 2 : 1;
    }
    return fit;
}
