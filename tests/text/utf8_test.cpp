/*
 * Checks decoding, validation and encoding of UTF-8 at the limits of what is well formed. The
 * decoder reports a code point and the number of bytes it used, and a length of zero marks an
 * ill-formed start; a decoded NUL differs from that by its length of one. One table of bad
 * sequences serves both the decoder and the validator, and the last test feeds the encoder's
 * output back to the decoder.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace marblecove::text {
namespace {

using namespace std::string_view_literals;

// The rows stand at the first and last code point of each length: 0x7F and 0x80, 0x7FF and 0x800,
// 0xFFFF and 0x10000. As an example of the arithmetic, C3 A9 is (0x03 << 6) | 0x29 = 0xE9.
TEST(DecodeUtf8Char, DecodesWellFormedSequencesAtTheirBoundaries) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"\0"sv, 0x00, 1},
      {"A", 0x41, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // Only the first character is read.
      {"\xC3\xA9\xFF", 0xE9, 2},
      {"a\xFF", 'a', 1},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.bytes);
    const Utf8Char decoded = decode_utf8_char(entry.bytes);
    EXPECT_EQ(decoded.code_point, entry.code_point);
    EXPECT_EQ(decoded.length, entry.length);
  }
}

// Each row has to be wrong from its first byte, because the decoder looks at the first character
// only. It must also stay wrong with ASCII letters after it; the truncated rows do, since a letter
// is no continuation byte.
const std::string_view ill_formed[] = {
    "\x80",  // continuation byte without a lead
    "\xBF",
    "\xC0\x80",                  // overlong NUL
    "\xC1\xBF",                  // overlong 0x7F
    "\xE0\x80\x80",              // overlong in three bytes
    "\xE0\x9F\xBF",              // overlong 0x7FF
    "\xF0\x80\x80\x80",          // overlong in four bytes
    "\xF0\x8F\xBF\xBF",          // overlong 0xFFFF
    "\xED\xA0\x80",              // U+D800
    "\xED\xBF\xBF",              // U+DFFF
    "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair written as two characters
    "\xF4\x90\x80\x80",          // U+110000
    "\xF7\xBF\xBF\xBF",
    "\xF8\x88\x80\x80\x80",  // five-byte form
    "\xFE",
    "\xFF",
    "\xC2",  // truncated
    "\xE2\x82",
    "\xF0\x9F\x98",
    "\xC2\x41",  // continuation replaced by ASCII
    "\xE2\x28\xA1",
    "\xE2\x82\xC3\xA9",
    "\xF0\x9F\x98\x41",
};

TEST(DecodeUtf8Char, RejectsIllFormedSequences) {
  for (const std::string_view bytes : ill_formed) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(decode_utf8_char(bytes).length, 0u);
  }
}

TEST(IsValidUtf8, RejectsIllFormedSequencesWhereverTheyStand) {
  // The 24 letters make three words of eight bytes, so the 25 insertion points reach each offset
  // within a word as well as both ends.
  const std::string ascii = "abcdefghijklmnopqrstuvwx";
  for (const std::string_view bytes : ill_formed) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(is_valid_utf8(bytes));
    // Every position, so that the word-at-a-time ASCII scan meets the bad
    // bytes at each alignment and at the very end.
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      std::string text = ascii;
      text.insert(at, bytes);
      EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
  }
}

TEST(IsValidUtf8, AcceptsWellFormedText) {
  // The last row puts U+10FFFF, U+D7FF and U+E000 side by side, the highest code point and the two
  // neighbours of the surrogate range.
  const std::string_view good[] = {
      "",
      "plain ASCII, longer than one word of eight bytes",
      "\0\x01\x7F"sv,
      "\xC3\xA9t\xC3\xA9",
      "\xE2\x82\xAC 12345678 \xF0\x9F\x98\x80",
      "\xEF\xBB\xBF",
      "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80",
  };
  const std::string ascii = "abcdefghijklmnopqrstuvwx";
  for (const std::string_view bytes : good) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(is_valid_utf8(bytes));
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      std::string text = ascii;
      text.insert(at, bytes);
      EXPECT_TRUE(is_valid_utf8(text)) << at;
    }
  }
}

TEST(AppendUtf8, WritesWhatDecodeReadsBack) {
  const char32_t code_points[] = {0x00,   0x41,   0x7F,   0x80,    0x7FF,   0x800,
                                  0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  // Matched to code_points by index, so the two arrays must grow together.
  const std::size_t lengths[] = {1, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4};
  for (std::size_t i = 0; i < std::size(code_points); ++i) {
    SCOPED_TRACE(static_cast<std::uint32_t>(code_points[i]));
    // The leading "x" shows that the encoder appends; for 0x800 the size becomes 1 + 3 = 4, and
    // decoding starts after the "x".
    std::string out = "x";
    append_utf8(out, code_points[i]);
    ASSERT_EQ(out.size(), 1 + lengths[i]);
    const Utf8Char decoded = decode_utf8_char(std::string_view(out).substr(1));
    EXPECT_EQ(decoded.code_point, code_points[i]);
    EXPECT_EQ(decoded.length, lengths[i]);
  }
}

}  // namespace
}  // namespace marblecove::text
