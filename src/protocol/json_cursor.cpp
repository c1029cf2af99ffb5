/*
 * Reads strict JSON tokens straight from the text, looking one byte ahead. Strings go through
 * scan_plain_run, which takes bytes that need no decoding in bulk, and finish_string, which
 * handles the escapes between such runs and appends the decoded text or, given a null pointer,
 * only checks it. skip_value walks nested values in a loop, using the same string and literal
 * readers. A failed expect consumes nothing, so pos_ stays at the offending byte; fail_at moves it
 * back where the fault shows only later.
 */
#include "protocol/json_cursor.hpp"

#include "text/printable_ascii.hpp"
#include "text/utf8.hpp"

namespace marblecove::protocol {

namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// The byte that a one-letter escape stands for, or 0 when `letter` is none.
char unescaped(int letter) {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string_view> JsonCursor::read_name(std::string& scratch) {
  if (!expect('"')) return std::nullopt;
  const std::string_view run = scan_plain_run();
  // Without an escape the view points into the text and nothing is copied. Otherwise the run read
  // so far seeds scratch, and finish_string goes on from the byte that stopped it.
  if (expect('"')) return run;
  scratch.assign(run);
  if (!finish_string(&scratch)) return std::nullopt;
  return std::string_view{scratch};
}

bool JsonCursor::read_string(std::string& out) {
  out.clear();
  return expect('"') && finish_string(&out);
}

bool JsonCursor::read_string_or_null(std::optional<std::string>& out) {
  if (peek() == 'n') {
    out.reset();
    return expect_literal("null");
  }
  return read_string(out.emplace());
}

bool JsonCursor::expect_literal(std::string_view word) {
  for (const char c : word) {
    if (!expect(c)) return false;
  }
  return true;
}

std::string_view JsonCursor::scan_plain_run() {
  const std::size_t start = pos_;
  while (!at_end()) {
    // Names and keys are printable ASCII: pass over such runs whole, and look
    // at the byte that ends one (DEL and non-ASCII bytes go on the run).
    pos_ += text::printable_ascii_prefix<'"', '\\'>(text_.substr(pos_));
    if (at_end()) break;
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

bool JsonCursor::finish_string(std::string* out) {
  for (;;) {
    const std::string_view run = scan_plain_run();
    if (out != nullptr) out->append(run);
    if (expect('"')) return true;
    const std::size_t escape_start = pos_;
    if (!expect('\\')) return false;  // a raw control byte, or the end of the text
    if (expect('u')) {
      const std::optional<char32_t> unit = read_hex4();
      if (!unit) return false;
      if (out == nullptr) continue;
      char32_t code_point = *unit;
      // A low half with no high half before it; the cursor goes back to the backslash of this
      // escape.
      if (is_low_surrogate(code_point)) return fail_at(escape_start);
      if (is_high_surrogate(code_point)) {
        const std::size_t low_start = pos_;
        if (!expect('\\') || !expect('u')) return false;
        const std::optional<char32_t> low = read_hex4();
        if (!low) return false;
        if (!is_low_surrogate(*low)) return fail_at(low_start);
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
      }
      text::append_utf8(*out, code_point);
      continue;
    }
    const char plain = unescaped(peek());
    // 0 can mean "none" because no one-letter escape stands for NUL. The end of the text also ends
    // up here, and a bad letter is left unconsumed for the error position.
    if (plain == 0) return false;
    ++pos_;
    if (out != nullptr) out->push_back(plain);
  }
}

std::optional<char32_t> JsonCursor::read_hex4() {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = peek();
    int digit = 0;
    if (is_digit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The first digit is the most significant: 00e9 builds up as 0, 0, 0xE, 0xE9.
    value = (value << 4) | static_cast<char32_t>(digit);
    ++pos_;
  }
  return value;
}

bool JsonCursor::skip_string() {
  return expect('"') && finish_string(nullptr);
}

bool JsonCursor::skip_number() {
  expect('-');
  // A leading zero stands alone: in 012 the number ends after the 0, and the 1 is left for the
  // caller to reject.
  if (!expect('0')) {
    if (!is_digit(peek())) return false;
    while (is_digit(peek())) ++pos_;
  }
  if (expect('.')) {
    if (!is_digit(peek())) return false;
    while (is_digit(peek())) ++pos_;
  }
  if (expect('e') || expect('E')) {
    if (!expect('+')) expect('-');
    if (!is_digit(peek())) return false;
    while (is_digit(peek())) ++pos_;
  }
  return true;
}

// The outer loop reads a simple value or opens a container; the inner loop runs after each
// complete value. For {"a":[1,2]} the stack grows to } and then }]. The comma after 1 leads back
// to the outer loop, and after 2 the ] and } each pop one byte until the empty stack ends the
// walk.
bool JsonCursor::skip_value() {
  // The closing bracket of each container entered and not yet left.
  std::string closers;
  // Inside an object, reads `"name" :` up to the member's value.
  const auto skip_member_head = [this] {
    skip_white_space();
    if (!skip_string()) return false;
    skip_white_space();
    return expect(':');
  };
  for (;;) {
    // At the start of a value.
    skip_white_space();
    switch (peek()) {
      case '{':
        ++pos_;
        skip_white_space();
        // An empty container is already a complete value, so it leaves the switch without being
        // pushed. A non-empty one continues the outer loop to reach its first value.
        if (expect('}')) break;
        closers.push_back('}');
        if (!skip_member_head()) return false;
        continue;
      case '[':
        ++pos_;
        skip_white_space();
        if (expect(']')) break;
        closers.push_back(']');
        continue;
      case '"':
        if (!skip_string()) return false;
        break;
      case 't':
        if (!expect_literal("true")) return false;
        break;
      case 'f':
        if (!expect_literal("false")) return false;
        break;
      case 'n':
        if (!expect_literal("null")) return false;
        break;
      default:
        // A byte that starts no value also lands here, as does the end of the text, and fails as a
        // number without digits.
        if (!skip_number()) return false;
        break;
    }
    // After a complete value: leave every container that ends here, then
    // either finish or move on to the next element.
    for (;;) {
      if (closers.empty()) return true;
      skip_white_space();
      if (expect(closers.back())) {
        closers.pop_back();
        // The container just closed is itself a complete value, so its parent is examined next.
        continue;
      }
      // Only the innermost closer was accepted above, so a mismatch such as [1} fails here at the
      // brace.
      if (!expect(',')) return false;
      if (closers.back() == '}' && !skip_member_head()) return false;
      break;
    }
  }
}

}  // namespace marblecove::protocol
