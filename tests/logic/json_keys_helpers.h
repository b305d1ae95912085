#pragma once

#include <string>
#include <vector>

// `count` distinct 16-byte keys of printable ASCII (no quote, no backslash) that the standard
// library's std::hash<std::string_view> (libstdc++'s, 64-bit) gives one and the same value: the keys
// an attacker makes against an index hashed with it, since its seed is fixed and public.
std::vector<std::string> keysCollidingInStdHash(int count);
// `count` distinct 16-byte keys as a store holds them ("key.000000000042").
std::vector<std::string> plainKeys(int count);
// The compact text of one object with `keys`, each set to 0.
std::string objectOfKeys(const std::vector<std::string>& keys);
