/*
 * Tells white space by code point and trims it from both ends of UTF-8 text, decoding forwards at
 * the front and stepping back over continuation bytes at the end.
 */
#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace marblecove::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Byte length of the UTF-8 character that ends at `text.back()`.
std::size_t last_char_length(std::string_view text) {
  std::size_t length = 1;
  // Stops at four bytes, the longest UTF-8 form, so malformed text costs no long walk.
  while (length < text.size() && length < 4 &&
         (static_cast<unsigned char>(text[text.size() - length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char first = decode_utf8_char(text);
    if (first.length == 0 || !is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    const std::size_t length = last_char_length(text);
    const Utf8Char last = decode_utf8_char(text.substr(text.size() - length));
    // The lengths differ when stray continuation bytes follow a character: for a space and then
    // 0x80, `length` is 2 but the space decodes as 1, and trimming stops.
    if (last.length != length || !is_white_space(last.code_point)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace marblecove::text
