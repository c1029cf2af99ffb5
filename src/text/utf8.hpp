#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marblecove::text {

// One step of UTF-8 decoding: the code point and how many bytes it took.
// `length` is 0 when the bytes at the position do not begin a well-formed
// sequence (overlong forms, surrogates and values above U+10FFFF included).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the character that starts at `bytes[0]`. `bytes` must not be empty.
Utf8Char decode_utf8_char(std::string_view bytes);

// True when `bytes` is well-formed UTF-8. Runs of ASCII are checked a word
// at a time, since nearly every line the daemon reads is pure ASCII.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace marblecove::text
