#include "json_keys_helpers.h"

#include <cstdint>
#include <algorithm>
#include <cstring>

namespace {
// libstdc++'s _Hash_bytes on 64 bits: every step is invertible, so the second 8-byte word of a key
// can be solved for from the first and the wanted state.
constexpr std::uint64_t mul = (std::uint64_t(0xc6a4a793) << 32) + 0x5bd1e995;
constexpr std::uint64_t stdSeed = 0xc70f6907;

constexpr std::uint64_t shiftMix(std::uint64_t v) { return v ^ (v >> 47); } // its own inverse

constexpr std::uint64_t inverse(std::uint64_t odd) {
    std::uint64_t x = odd; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
    return x;
}
constexpr std::uint64_t mulInverse = inverse(mul);

std::uint64_t load(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

bool isPlain(std::uint64_t word) {
    for (int i = 0; i < 8; ++i) {
        const unsigned char c = (word >> (8 * i)) & 0xff;
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

// The next text of 8 plain characters after `word`, as an odometer counts.
void advance(char* word) {
    for (int i = 0; i < 8; ++i) {
        char& c = word[i];
        do c = c == 0x7e ? 0x20 : char(c + 1);
        while (c == '"' || c == '\\');
        if (c != 0x20) return;
    }
}
} // namespace

std::vector<std::string> keysCollidingInStdHash(int count) {
    // The state after both words that every key reaches.
    constexpr std::uint64_t target = 0x0123456789abcdefu;
    const std::uint64_t start = stdSeed ^ (16 * mul);
    char key[16];
    std::memcpy(key, "k3Y!pl41", 8);
    std::vector<std::string> keys;
    keys.reserve(count);
    // Each first word comes once, so the keys differ.
    while (int(keys.size()) < count) {
        advance(key);
        const std::uint64_t afterFirst = (start ^ (shiftMix(load(key) * mul) * mul)) * mul;
        const std::uint64_t mixedSecond = (target * mulInverse) ^ afterFirst;
        const std::uint64_t second = shiftMix(mixedSecond * mulInverse) * mulInverse;
        if (!isPlain(second)) continue;
        std::memcpy(key + 8, &second, 8);
        keys.emplace_back(key, 16);
    }
    return keys;
}

std::vector<std::string> plainKeys(int count) {
    std::vector<std::string> keys;
    keys.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        keys.push_back("key." + std::string(12 - std::min<std::size_t>(12, number.size()), '0') + number);
    }
    return keys;
}

std::string objectOfKeys(const std::vector<std::string>& keys) {
    std::string text = "{";
    for (const std::string& key : keys) {
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":0";
    }
    return text + '}';
}
