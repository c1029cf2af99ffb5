#include "text/debug_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace marblecove::text {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view native;
  std::string_view shown;
};

// The raw strings hold the escapes as literal text, so the expected side of a row contains a real
// backslash. Ill-formed input is escaped byte by byte and reading then resumes: E2 82 before 'z'
// gives \xE2\x82 and a plain z, and the encoded surrogate ED A0 80 gives three escapes. Rows with
// an embedded NUL need the sv suffix, since a plain literal would end at the NUL.
const Case cases[] = {
    {"", R"("")"},
    {"/tmp/marblecove_3f1c2a9e", R"("/tmp/marblecove_3f1c2a9e")"},
    {"a b", R"("a b")"},
    {R"(C:\Users\me\marblecove_k)", R"("C:\\Users\\me\\marblecove_k")"},
    {R"(say "hi")", R"("say \"hi\"")"},
    {"it's", R"("it\'s")"},
    {"a\0b"sv, R"("a\0b")"},
    {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
    {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},             // Cc
    {"\xC2\x85", R"("\u{85}")"},                            // Cc, NEL
    {"zero\xE2\x80\x8Bwidth", R"("zero\u{200b}width")"},    // Cf
    {"\xEF\xBB\xBF", R"("\u{feff}")"},                      // Cf
    {"e\xCC\x81", R"("e\u{301}")"},                         // Grapheme_Extend
    {"\xE2\x80\x8D", R"("\u{200d}")"},                      // Cf and Grapheme_Extend
    {"a\xC2\xA0z", R"("a\u{a0}z")"},                        // Zs
    {"\xE3\x80\x80", R"("\u{3000}")"},                      // Zs
    {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
    {"\xEE\x80\x80", R"("\u{e000}")"},                      // Co
    {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},                // Cn
    {"\xCD\xB8", R"("\u{378}")"},                           // Cn
    {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},         // letters as they are
    {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    {"/tmp/\xFF", R"("/tmp/\xFF")"},
    {"\xE2\x82", R"("\xE2\x82")"},
    {"\xE2\x82z", R"("\xE2\x82z")"},
    {"\xED\xA0\x80", R"("\xED\xA0\x80")"},
    {"\xC0\xAF", R"("\xC0\xAF")"},
    {"\x80\xC3\xA9", "\"\\x80\xC3\xA9\""},
};

TEST(AppendDebugForm, QuotesAndEscapesAsLogMessagesShowPaths) {
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.native);
    // The text already in the string must survive, which shows that the function appends and does
    // not overwrite.
    std::string out = "path ";
    append_debug_form(out, entry.native);
    EXPECT_EQ(out, std::string("path ").append(entry.shown));
  }
}

struct WideCase {
  std::wstring_view native;
  std::string_view shown;
};

// Paths as UTF-16 code units, one per wchar_t, as Windows keeps them.
const WideCase wide_cases[] = {
    {L"", R"("")"},
    {L"C:\\Users\\me\\marblecove_k", R"("C:\\Users\\me\\marblecove_k")"},
    {L"it's \"q\"", R"("it\'s \"q\"")"},
    {L"a\0b\tc\nd\re"sv, R"("a\0b\tc\nd\re")"},
    {L"\x7F\xA0 \x200B", R"("\u{7f}\u{a0} \u{200b}")"},
    {L"\xE9t\xE9", "\"\xC3\xA9t\xC3\xA9\""},
    {L"\x20AC\xD83D\xDE00", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},  // pair joined
    {L"\xD800\xDC00", "\"\xF0\x90\x80\x80\""},
    {L"\xDBFF\xDFFF", R"("\u{10ffff}")"},  // pair joined, then Cn
    {L"\xD800", R"("\u{d800}")"},          // unpaired high surrogate
    {L"x\xD800", R"("x\u{d800}")"},        // high surrogate at the end
    {L"a\xDC00z", R"("a\u{dc00}z")"},      // unpaired low surrogate
    {L"\xDC00\xD800", R"("\u{dc00}\u{d800}")"},
    {L"\xD800\xD800\xDC00", "\"\\u{d800}\xF0\x90\x80\x80\""},
    {L"e\x301", R"("e\u{301}")"},
};

// A high surrogate followed by a low one is joined: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, written as four UTF-8 bytes. A surrogate without its partner is escaped by its own
// value, so in D800 D800 DC00 the first unit is escaped and the other two become U+10000.
TEST(AppendDebugForm, WalksUtf16CodeUnits) {
  for (const WideCase& entry : wide_cases) {
    // The expected text labels the case because a wide string view cannot be inserted into a
    // narrow stream.
    SCOPED_TRACE(entry.shown);
    std::string out = "path ";
    append_debug_form(out, entry.native);
    EXPECT_EQ(out, std::string("path ").append(entry.shown));
  }
}

// Code points at the edges of the escaped ranges, each checked against the
// Unicode 15.0 character database.
struct KnownCodePoint {
  char32_t code_point;
  bool escaped;
};

const KnownCodePoint known_code_points[] = {
    {0x20, false},    {0x7E, false},    {0xA0, true},     {0xAD, true},     {0x300, true},
    {0x36F, true},    {0x370, false},   {0x378, true},    {0x600, true},    {0x61C, true},
    {0x200B, true},   {0x200C, true},   {0x200D, true},   {0x2028, true},   {0x2029, true},
    {0x202F, true},   {0x3000, true},   {0xD7FF, true},   {0xE000, true},   {0xF8FF, true},
    {0xF900, false},  {0xFE0F, true},   {0xFEFF, true},   {0xFFFD, false},  {0xFFFE, true},
    {0x11F00, true},  {0x11F04, false}, {0x16FF0, false}, {0x1D165, true},  {0x1D166, false},
    {0x1E030, false}, {0x1F3FB, false}, {0x1F600, false}, {0x1F6DC, false}, {0x31350, false},
    {0x323AF, false}, {0x323B0, true},  {0xE0001, true},  {0xE0020, true},  {0xE0100, true},
    {0xE01EF, true},  {0xF0000, true},  {0x10FFFD, true}, {0x10FFFF, true},
};

TEST(AppendDebugForm, EscapesKnownCodePointsByUnicode15) {
  for (const KnownCodePoint& entry : known_code_points) {
    SCOPED_TRACE(static_cast<std::uint32_t>(entry.code_point));
    std::string native;
    append_utf8(native, entry.code_point);
    std::string out;
    append_debug_form(out, native);
    const std::string expected =
        entry.escaped ? fmt::format("\"\\u{{{:x}}}\"", static_cast<std::uint32_t>(entry.code_point))
                      : "\"" + native + "\"";
    EXPECT_EQ(out, expected);
  }
}

TEST(DebugPath, FormatsThroughFmt) {
  EXPECT_EQ(fmt::format("[{}]", DebugPath{std::string_view("/tmp/it's\xC2\xA0\xFF")}),
            R"(["/tmp/it\'s\u{a0}\xFF"])");
  // The unit after D800 is A0, which is no low surrogate, so the two are escaped separately.
  EXPECT_EQ(fmt::format("[{}]", DebugPath{std::wstring_view(L"C:\\t\\\xD800\xA0")}),
            R"(["C:\\t\\\u{d800}\u{a0}"])");
}

}  // namespace
}  // namespace marblecove::text
