#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 as the Encoding standard's decoder and encoder read and write it, for the engine's
// TextDecoder and TextEncoder: native, so that a body of many MiB decodes in time with its size.

// The bytes a streaming decode left at the end of its input: the start of a sequence the next
// input may finish. A script holds them as one number (`packed`).
struct Utf8Carry {
    std::array<uint8_t, 3> bytes{};
    int count = 0;

    int packed() const;
    // Any number gives some bytes; they then read as if they began the next input.
    static Utf8Carry fromPacked(int64_t packed);
};

// What decodeUtf8 gives. `text` is well-formed UTF-8: the input itself when it needed neither a
// repair nor a carry, `repaired` otherwise.
struct Utf8Decoded {
    bool failed = false;  // fatal, and a bad sequence was met: there is no text
    bool asIs = false;
    std::string repaired;

    std::string_view text(std::string_view input) const { return asIs ? input : std::string_view(repaired); }
};

// Decodes `carry` followed by `input`: each maximal bad subsequence becomes one U+FFFD (or fails
// the decode when `fatal`). With `stream`, a sequence cut at the end is left in `carry` for the
// next call; otherwise it is bad too and `carry` ends empty.
Utf8Decoded decodeUtf8(std::string_view input, Utf8Carry& carry, bool stream, bool fatal);

// The engine writes text as WTF-8 (a lone surrogate as its own three bytes): each such surrogate
// becomes U+FFFD, which takes as many bytes, so the UTF-8 is made in place.
void replaceSurrogates(uint8_t* bytes, size_t size);

// How much of WTF-8 `text` fits whole into `room` bytes: its byte count, and the UTF-16 code units
// those bytes hold.
struct Utf8Fit {
    size_t bytes = 0;
    size_t units = 0;
};
Utf8Fit fitUtf8(std::string_view text, size_t room);
