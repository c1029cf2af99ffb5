#include "text/debug_path.hpp"

#include <unicode/uchar.h>

#include "text/utf8.hpp"

namespace marblecove::text {

namespace {

bool shown_escaped(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  switch (u_charType(code_point)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_GENERAL_OTHER_TYPES:  // Cn, unassigned
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return u_hasBinaryProperty(code_point, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// Printable ASCII that stands for itself: everything from the space to the
// tilde but the three characters with escapes of their own.
bool plain_ascii(char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\'' && c != '\\'; }

}  // namespace

void append_debug_form(std::string& out, std::string_view native_path) {
  out.push_back('"');
  while (!native_path.empty()) {
    // Paths are mostly plain ASCII: copy such runs whole, without decoding.
    std::size_t run = 0;
    while (run < native_path.size() && plain_ascii(native_path[run])) ++run;
    if (run > 0) {
      out.append(native_path.substr(0, run));
      native_path.remove_prefix(run);
      continue;
    }
    const Utf8Char decoded = decode_utf8_char(native_path);
    if (decoded.length == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}",
                     static_cast<unsigned char>(native_path.front()));
      native_path.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded.code_point;
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\'':
        out += "\\'";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (shown_escaped(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(native_path.substr(0, decoded.length));
        }
    }
    native_path.remove_prefix(decoded.length);
  }
  out.push_back('"');
}

}  // namespace marblecove::text
