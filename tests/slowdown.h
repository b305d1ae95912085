#pragma once

// A sanitizer build runs the code several times slower. The time limits a test puts on the code
// it runs (a plugin's load, a script's run) are multiplied by this, so that they still only catch
// what never ends.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_SANITIZED 1
#endif
#endif

#ifdef CORVANE_TEST_SANITIZED
inline constexpr int sanitizerSlowdown = 8;
#else
inline constexpr int sanitizerSlowdown = 1;
#endif
