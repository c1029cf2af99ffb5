#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marblecove::protocol {

// A forward-only reader of strict JSON tokens over one text, with no
// document tree. White space is space, tab, LF and CR only.
//
// Every reading member returns false (or nullopt) on malformed input and then
// leaves position() at the first offending byte; the end of the text counts
// as offending at text.size(). After a failure the cursor must not be read
// further.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }

  // The byte at the position as 0..255, or -1 at the end of the text.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }

  void skip_white_space() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // After the one value of a text: skips trailing white space and tells
  // whether the text ends there.
  bool only_white_space_left() {
    skip_white_space();
    return at_end();
  }

  // Consumes `c` if it is the next byte.
  bool expect(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }

  // Records a failure at `offset` (at most the current position); always false.
  bool fail_at(std::size_t offset) {
    pos_ = offset;
    return false;
  }

  // Reads a string at the position (which must be `"`) as decoded text. The
  // view points into the text when the string holds no escape, otherwise into
  // `scratch`, which is overwritten; either way it lives until the next call.
  std::optional<std::string_view> read_name(std::string& scratch);

  // Reads a string at the position into `out`, replacing its contents.
  bool read_string(std::string& out);

  // Reads a string into `out`, or null, which leaves `out` empty.
  bool read_string_or_null(std::optional<std::string>& out);

  // Consumes the literal `word` (true, false or null).
  bool expect_literal(std::string_view word);

  // Reads one JSON value of any kind and depth and throws it away. Nesting is
  // tracked on an explicit stack of one byte per open bracket, so the depth is
  // bounded by memory, never by the call stack. String escapes are checked for
  // form only: a lone surrogate escape is accepted, since nothing is decoded.
  bool skip_value();

 private:
  // Advances over bytes that a string holds as is and returns them.
  std::string_view scan_plain_run();

  // Continues a string whose opening quote has been consumed, up to and
  // including its closing quote. With `out`, appends the decoded text and
  // requires surrogate escapes to pair; without, only checks.
  bool finish_string(std::string* out);

  // Reads the four hexadecimal digits of a \u escape.
  std::optional<char32_t> read_hex4();

  bool skip_string();
  bool skip_number();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace marblecove::protocol
