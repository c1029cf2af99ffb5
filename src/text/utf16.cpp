/*
 * Converts one character at a time in both directions, leaving the UTF-8 bytes to append_utf8 and
 * decode_utf8_char and doing just the surrogate arithmetic here; ill-formed UTF-16 ends the
 * conversion, ill-formed UTF-8 does not.
 */
#include "text/utf16.hpp"

#include "text/utf8.hpp"

namespace marblecove::text {

bool append_utf16_as_utf8(std::string& out, std::wstring_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<char32_t>(units[i]);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, unit);
      continue;
    }
    if (i + 1 == units.size()) return false;
    const auto low = static_cast<char32_t>(units[i + 1]);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    ++i;
  }
  return true;
}

void append_utf8_as_utf16(std::wstring& out, std::string_view bytes) {
  while (!bytes.empty()) {
    Utf8Char decoded = decode_utf8_char(bytes);
    // A length of 0 would leave `bytes` as long as before and the loop without end.
    if (decoded.length == 0) decoded = {U'\uFFFD', 1};
    const char32_t c = decoded.code_point;
    if (c < 0x10000) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    bytes.remove_prefix(decoded.length);
  }
}

}  // namespace marblecove::text
