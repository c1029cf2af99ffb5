#include "text/debug_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace marblecove::text {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view native;
  std::string_view shown;
};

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
    std::string out = "path ";
    append_debug_form(out, entry.native);
    EXPECT_EQ(out, std::string("path ").append(entry.shown));
  }
}

TEST(DebugPath, FormatsThroughFmt) {
  const std::filesystem::path path = "/tmp/it's\xC2\xA0\xFF";
  EXPECT_EQ(fmt::format("[{}]", DebugPath{path.native()}), R"(["/tmp/it\'s\u{a0}\xFF"])");
}

}  // namespace
}  // namespace marblecove::text
