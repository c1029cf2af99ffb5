/*
 * Fixes the exact form append_json_string gives a text: quotes round it, escapes where JSON
 * demands them, and every other byte copied. It does not check for UTF-8, as the case with
 * \xFF\x80 shows.
 */
#include "protocol/json_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace marblecove::protocol {
namespace {

using namespace std::string_view_literals;

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(AppendJsonString, EscapesQuoteBackslashAndControlBytes) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b", R"("\b")"},
      {"\t", R"("\t")"},
      {"\n", R"("\n")"},
      {"\f", R"("\f")"},
      {"\r", R"("\r")"},
      {"\0"sv, R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x07", R"("\u0007")"},
      {"\x0B", R"("\u000b")"},
      {"\x0E", R"("\u000e")"},
      {"\x1A", R"("\u001a")"},
      {"\x1F", R"("\u001f")"},
      {" ", R"(" ")"},
      {"/", R"("/")"},
      {"'", R"("'")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {"\xFF\x80", "\"\xFF\x80\""},
      {R"(C:\Temp\marblecove_k)", R"("C:\\Temp\\marblecove_k")"},
      {"ab\"cd\\ef\ngh", R"("ab\"cd\\ef\ngh")"},
      {"\n\n", R"("\n\n")"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(json_string(entry.text), entry.written);
  }
}

TEST(AppendJsonString, CopiesEveryOtherByteAsIs) {
  // The counter is an int because an unsigned char could never exceed 0xFF and the loop would not
  // end.
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == '"' || byte == '\\') continue;
    const char text[] = {static_cast<char>(byte), 0};
    const char quoted[] = {'"', text[0], '"', 0};
    EXPECT_EQ(json_string(text), quoted) << byte;
  }
}

// The comma is added by hand: the function writes one string and knows nothing of the array round
// it.
TEST(AppendJsonString, AppendsAfterExistingContent) {
  std::string out = "[";
  append_json_string(out, "a");
  out += ',';
  append_json_string(out, "\"");
  EXPECT_EQ(out, R"(["a","\"")");
}

}  // namespace
}  // namespace marblecove::protocol
