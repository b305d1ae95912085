#pragma once

// A sanitizer build runs the code several times slower. Bounds that only guard against a hang
// (the shutdown's, the ones tests put on a plugin) are multiplied by this there, so that they
// still catch nothing but a hang.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_SANITIZED 1
#endif
#endif

#ifdef CORVANE_SANITIZED
inline constexpr int sanitizerSlowdown = 8;
#else
inline constexpr int sanitizerSlowdown = 1;
#endif
