/*
 * Writes a path between double quotes with its invisible or ambiguous characters escaped, so that
 * it stays readable on one log line. Byte paths and wide paths take separate loops, since one
 * decodes UTF-8 and the other joins surrogates, but both pick escapes through the same helpers.
 * The loops are templates over the output, and the public overloads at the end only choose a loop
 * for a string or a fmt buffer.
 */
#include "text/debug_path.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/printable_ascii.hpp"
#include "text/utf8.hpp"

namespace marblecove::text {

namespace {

// Both ends are inclusive.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The code points shown escaped (the plain space among them), generated from
// the Unicode character database at build time.
constexpr CodePointRange escaped_ranges[] = {
#include "text/escaped_ranges.inc"
};

bool shown_escaped(char32_t c) {
  if (c == U' ') return false;
  if (c > 0x10FFFF) return true;
  // Finds the first range starting after c, so the one before it is the only range that can hold
  // c. This needs the table sorted and free of overlaps. With ranges 5-9 and 20-30, 12 lands on
  // the second, and the first ends at 9, so 12 is not escaped.
  const auto* after = std::upper_bound(
      std::begin(escaped_ranges), std::end(escaped_ranges), c,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(escaped_ranges) && c <= std::prev(after)->last;
}

// Printable ASCII that stands for itself: everything from the space to the
// tilde but the three characters with escapes of their own.
bool plain_ascii(char32_t c) {
  return c >= ' ' && c <= '~' && c != '"' && c != '\'' && c != '\\';
}

// These two overloads hide the differing append signatures of the two outputs from the templates
// below.
void append_text(std::string& out, std::string_view text) {
  out.append(text);
}

void append_text(fmt::memory_buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// The escape of a character that has one of its own, or nothing.
std::string_view named_escape(char32_t c) {
  switch (c) {
    case U'\0':
      return "\\0";
    case U'\t':
      return "\\t";
    case U'\n':
      return "\\n";
    case U'\r':
      return "\\r";
    case U'"':
      return "\\\"";
    case U'\'':
      return "\\'";
    case U'\\':
      return "\\\\";
    default:
      return {};
  }
}

template <typename Out>
void append_escaped(Out& out, char32_t c) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

template <typename Out>
void append_bytes_form(Out& out, std::string_view native_path) {
  out.push_back('"');
  while (!native_path.empty()) {
    // Paths are mostly plain ASCII: copy such runs whole, without decoding.
    const std::size_t run = printable_ascii_prefix<'"', '\'', '\\'>(native_path);
    if (run > 0) {
      append_text(out, native_path.substr(0, run));
      native_path.remove_prefix(run);
      // Back to the loop condition, because the run may have used up the whole path and the code
      // below needs at least one byte.
      continue;
    }
    const Utf8Char decoded = decode_utf8_char(native_path);
    // Length 0 marks malformed UTF-8. Just one byte is consumed, so decoding resumes at the very
    // next one: 0xFF followed by "a" gives \xFFa.
    if (decoded.length == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02X}",
                     static_cast<unsigned char>(native_path.front()));
      native_path.remove_prefix(1);
      continue;
    }
    const std::string_view escape = named_escape(decoded.code_point);
    if (!escape.empty()) {
      append_text(out, escape);
    } else if (shown_escaped(decoded.code_point)) {
      append_escaped(out, decoded.code_point);
    } else {
      // The original bytes are already valid UTF-8 and are copied without encoding them again.
      append_text(out, native_path.substr(0, decoded.length));
    }
    native_path.remove_prefix(decoded.length);
  }
  out.push_back('"');
}

bool high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

template <typename Out>
void append_utf16_form(Out& out, std::wstring_view native_path) {
  out.push_back('"');
  for (std::size_t i = 0; i < native_path.size(); ++i) {
    char32_t c = static_cast<char32_t>(native_path[i]);
    // A high surrogate at the very end has no partner to read, hence the bound check.
    if (high_surrogate(c) && i + 1 < native_path.size()) {
      const char32_t next = static_cast<char32_t>(native_path[i + 1]);
      if (low_surrogate(next)) {
        // Each half carries 10 bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        // The low half is consumed here; otherwise the next turn would show it again as unpaired.
        ++i;
      }
    }
    // An unpaired surrogate is left as it is: category Cs, shown escaped.
    const std::string_view escape = named_escape(c);
    if (plain_ascii(c)) {
      out.push_back(static_cast<char>(c));
    } else if (!escape.empty()) {
      append_text(out, escape);
    } else if (shown_escaped(c)) {
      append_escaped(out, c);
    } else {
      std::string encoded;
      // Surrogates and values above 0x10FFFF were escaped above, so what reaches the encoder has a
      // UTF-8 form.
      append_utf8(encoded, c);
      append_text(out, encoded);
    }
  }
  out.push_back('"');
}

}  // namespace

void append_debug_form(std::string& out, std::string_view native_path) {
  append_bytes_form(out, native_path);
}

void append_debug_form(std::string& out, std::wstring_view native_path) {
  append_utf16_form(out, native_path);
}

void append_debug_form(fmt::memory_buffer& out, std::string_view native_path) {
  append_bytes_form(out, native_path);
}

void append_debug_form(fmt::memory_buffer& out, std::wstring_view native_path) {
  append_utf16_form(out, native_path);
}

}  // namespace marblecove::text
