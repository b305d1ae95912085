#include "logic/Json.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace {
struct SipKey {
    std::uint64_t k0, k1;
};

// Drawn once, when the first object grows an index.
const SipKey& processSipKey() {
    static const SipKey key = [] {
        std::random_device random;
        const auto draw = [&] { return (std::uint64_t(random()) << 32) ^ std::uint64_t(random()); };
        const std::uint64_t k0 = draw();
        return SipKey{k0, draw()};
    }();
    return key;
}

constexpr std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// How many bytes a stoppable read takes between two questions to its `stop`: well under a
// millisecond of work, so a stop is honoured at once wherever the reader is, inside one long value
// too.
constexpr qsizetype stopCheckBytes = 64 * 1024;

// Where a scan for too deep nesting ended.
struct DepthScan {
    std::optional<qsizetype> tooDeepAt; // the offset of the bracket that opens level maxDepth + 1
    bool isStopped = false;             // `stop` answered true before the scan was done
};

// Brackets inside strings do not count. On valid text this is the real nesting; on bad text the
// parser stops at the first fault, before it could nest deeper than the scan found.
DepthScan scanDepth(QByteArrayView text, int maxDepth, bool (*stop)() = nullptr) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (stop && i % stopCheckBytes == 0 && stop()) return DepthScan{.tooDeepAt = std::nullopt, .isStopped = true};
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return DepthScan{.tooDeepAt = i};
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return {};
}

Json::parse_error tooDeepError(qsizetype at, int maxDepth) {
    // Byte positions count from 1, as the parser's own errors do.
    return Json::parse_error::create(101, std::size_t(at) + 1,
                                     "nesting deeper than " + std::to_string(maxDepth) + " levels", nullptr);
}
} // namespace

Json parseJson(QByteArrayView text, int maxDepth) {
    if (const auto at = scanDepth(text, maxDepth).tooDeepAt) throw tooDeepError(*at, maxDepth);
    return Json::parse(text.begin(), text.end());
}

namespace {
// The text of a stoppable parse, read through StoppableIterator: every stopCheckBytes bytes it
// asks `stop`, and once that answered true the read throws Stopped out of the parser wherever it
// is. Ending the text there instead would have the parser report a fault, and the report copies
// the whole value read so far, a character at a time: most of a second for a long value.
struct StoppableText {
    struct Stopped {};

    const char* end;
    bool (*stop)();
    const char* nextCheck;
};

class StoppableIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    StoppableIterator(const char* at, StoppableText* text) : _at(at), _text(text) {}
    reference operator*() const { return *_at; }
    StoppableIterator& operator++() {
        if (++_at == _text->nextCheck) {
            if (_text->stop()) throw StoppableText::Stopped{};
            _text->nextCheck = _at + std::min(stopCheckBytes, qsizetype(_text->end - _at));
        }
        return *this;
    }
    bool operator==(const StoppableIterator& other) const { return _at == other._at; }

private:
    const char* _at;
    StoppableText* _text;
};
} // namespace

std::optional<Json> parseJsonUnless(QByteArrayView text, bool (*stop)(), int maxDepth) {
    const DepthScan depth = scanDepth(text, maxDepth, stop);
    if (depth.isStopped) return std::nullopt;
    if (depth.tooDeepAt) throw tooDeepError(*depth.tooDeepAt, maxDepth);
    const char* const begin = text.data();
    StoppableText read{.end = begin + text.size(), .stop = stop, .nextCheck = begin + std::min(stopCheckBytes, text.size())};
    try {
        return Json::parse(StoppableIterator(begin, &read), StoppableIterator(read.end, &read));
    } catch (const StoppableText::Stopped&) {
        return std::nullopt;
    }
}

namespace {
// Where a stoppable dump writes: its text, and the end of the dump once `stop` answered true.
class StoppableOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    struct Stopped {};

    StoppableOutput(std::string& text, bool (*stop)()) : _text(text), _stop(stop) {}
    void write_character(char c) override {
        _text.push_back(c);
        checkStop();
    }
    void write_characters(const char* s, std::size_t length) override {
        _text.append(s, length);
        checkStop();
    }

private:
    void checkStop() {
        if (_text.size() < _nextCheck) return;
        if (_stop()) throw Stopped{};
        _nextCheck = _text.size() + std::size_t(stopCheckBytes);
    }

    std::string& _text;
    bool (*const _stop)();
    std::size_t _nextCheck = std::size_t(stopCheckBytes);
};
} // namespace

std::optional<std::string> dumpJsonUnless(const Json& value, bool (*stop)()) {
    std::string text;
    try {
        nlohmann::detail::serializer<Json> writer(std::make_shared<StoppableOutput>(text, stop), ' ', Json::error_handler_t::replace);
        writer.dump(value, false, false, 0);
    } catch (const StoppableOutput::Stopped&) {
        return std::nullopt;
    }
    return text;
}

bool saxParseJson(QByteArrayView text, nlohmann::json_sax<Json>& sax, int maxDepth) {
    if (const auto at = scanDepth(text, maxDepth).tooDeepAt) {
        sax.parse_error(std::size_t(*at) + 1, std::string(1, text[*at]), tooDeepError(*at, maxDepth));
        return false;
    }
    return Json::sax_parse(text.begin(), text.end(), &sax);
}

namespace {
const char* const cutMark = "\xE2\x80\xA6";  // "…"

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void dumpBounded(const Json& value, std::string& out, size_t maxBytes) {
    const auto room = [&] { return out.size() < maxBytes ? maxBytes - out.size() : 0; };
    switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
        const bool isObject = value.is_object();
        out += isObject ? '{' : '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (room() == 0) {
                out += cutMark;
                break;
            }
            if (isObject) {
                dumpBounded(Json(it.key()), out, maxBytes);
                out += ':';
            }
            dumpBounded(*it, out, maxBytes);
        }
        out += isObject ? '}' : ']';
        return;
    }
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() <= room()) {
            out += dumped(value);
            return;
        }
        // A character cut in two is replaced, like any invalid byte.
        std::string kept = dumped(Json(text.substr(0, room())));
        kept.insert(kept.size() - 1, cutMark);
        out += kept;
        return;
    }
    case Json::value_t::binary:
        if (value.get_binary().size() > room()) {
            out += "<" + std::to_string(value.get_binary().size()) + " bytes>";
            return;
        }
        out += dumped(value);
        return;
    default:
        out += dumped(value);
    }
}
} // namespace

QString jsonForLog(const Json& value, size_t maxBytes) {
    std::string out;
    dumpBounded(value, out, maxBytes);
    return QString::fromStdString(out);
}

// SipHash-1-3 (one round per word, three at the end).
std::uint64_t sipHash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575u, k1 ^ 0x646f72616e646f6du, k0 ^ 0x6c7967656e657261u, k1 ^ 0x7465646279746573u};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() & ~std::size_t(7);
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t m = 0;
        if constexpr (std::endian::native == std::endian::little) std::memcpy(&m, p + at, 8);
        else
            for (std::size_t i = 0; i < 8; ++i) m |= std::uint64_t(p[at + i]) << (8 * i);
        s.compress(m);
    }
    std::uint64_t last = std::uint64_t(bytes.size()) << 56;
    for (std::size_t i = 0; i < bytes.size() - whole; ++i) last |= std::uint64_t(p[whole + i]) << (8 * i);
    s.compress(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t JsonKeyHash::hash(std::string_view key, std::uint64_t salt) noexcept {
    const SipKey& sip = processSipKey();
    return sipHash13(key, sip.k0, sip.k1 ^ salt);
}
