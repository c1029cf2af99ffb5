/*
 * Checks which code points count as white space and that trimming removes them from the two ends
 * of a UTF-8 text while leaving those inside. The first test works on code points, the second on
 * encoded bytes.
 */
#include "text/white_space.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace marblecove::text {
namespace {

TEST(IsWhiteSpace, MatchesTheUnicodeSetAndNothingBesideIt) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Mostly the direct neighbours of white space, such as 0x08 and 0x0E around the run 0x09 to
  // 0x0D, so a range that is one too wide fails.
  const char32_t not_white[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                                0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A,
                                0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10FFFF};
  // The unary plus promotes the character to an integer, which the stream can print as hex.
  for (const char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << +c;
  for (const char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << +c;
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // Trimming has to go by whole characters: U+3001 (E3 80 81) shares its first two bytes with the
  // white space U+3000 (E3 80 80), and U+1F600 also ends in the byte 80, yet both must stay
  // intact.
  const Case cases[] = {
      {"", ""},
      {" ", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {" a b ", "a b"},
      {"{\"action\":\"Ping\"}\r\n", "{\"action\":\"Ping\"}"},
      {"\r\n{}\r\n", "{}"},
      {"\xC2\x85x\xC2\x85", "x"},                      // U+0085
      {"\xC2\xA0x\xC2\xA0", "x"},                      // U+00A0
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},              // U+3000
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},              // U+2028, U+2029
      {"\xE1\x9A\x80\xE2\x80\xAFx\xE2\x81\x9F", "x"},  // U+1680, U+202F, U+205F
      {"\xE3\x80\x80", ""},
      {" \xE2\x80\x80 \xE2\x80\x8A ", ""},                         // U+2000, U+200A
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the byte-order mark
      {"x\xC2\xA0y", "x\xC2\xA0y"},
      {"\xC3\xA9 ", "\xC3\xA9"},
      {" \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80\xE3\x80\x80", "\xF0\x9F\x98\x80"},
      {"\xE3\x80\x81", "\xE3\x80\x81"},  // U+3001 ends in the bytes 80 81
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(trim_white_space(entry.text), entry.trimmed);
  }
}

}  // namespace
}  // namespace marblecove::text
