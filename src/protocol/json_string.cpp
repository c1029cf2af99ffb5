#include "protocol/json_string.hpp"

#include <array>

#include "text/printable_ascii.hpp"

namespace marblecove::protocol {

namespace {

// For each byte: 0 when copied as is, otherwise the letter of its short
// escape, or 'u' for the \u00xx form.
constexpr std::array<char, 256> escape_table = [] {
  std::array<char, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Printable ASCII other than the quotation mark and the backslash needs
    // no escape; neither do DEL and the non-ASCII bytes that stop the run.
    i += text::printable_ascii_prefix<'"', '\\'>(text.substr(i));
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = escape_table[byte];
    if (escape == 0) continue;
    out.append(text, run_start, i - run_start);
    if (escape == 'u') {
      const char sequence[] = {'\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0xF]};
      out.append(sequence, sizeof sequence);
    } else {
      const char sequence[] = {'\\', escape};
      out.append(sequence, sizeof sequence);
    }
    run_start = i + 1;
  }
  out.append(text, run_start, text.size() - run_start);
  out.push_back('"');
}

}  // namespace marblecove::protocol
