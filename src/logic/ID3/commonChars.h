#pragma once

// Whether the national character sets of China, Japan, Taiwan or Korea hold `c` among their common
// characters: the first levels of GB2312, JIS X 0208 and Big5, the Hangul of KS X 1001, and the
// rows of symbols, full-width forms, kana and alphabets before them. Real text is mostly made of
// these; a character read from the wrong byte order mostly is not. The table is made at build
// time from the platform's converters (cmake/commonCharsTable.cpp).
bool isNationalCommonChar(char32_t c);
