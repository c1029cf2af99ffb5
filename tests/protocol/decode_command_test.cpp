/*
 * Holds decode_command to the commands it must produce and to the exact byte at which it must give
 * up. Two tables drive the fixed cases, and the other tests build their input at run time:
 * truncations, very deep nesting, random keys and random edits. The accepted lines also feed the
 * truncation and edit tests, so an entry added there has to suit all of them. A refusal is judged
 * by its offset alone, which equals the line's length when the input ends too soon.
 */
#include "protocol/decode_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/json_string.hpp"
#include "text/utf8.hpp"

namespace marblecove::protocol {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The two overloads keep an absent key apart from an empty one: command(action) expects nullopt,
// while command(action, "") expects a key that is present and empty.
Command command(Action action) {
  return Command{action, std::nullopt};
}
Command command(Action action, std::string key) {
  return Command{action, std::move(key)};
}

// The line is only a view, so its text must outlive the table. String literals do; a string built
// on the spot would not.
struct Accepted {
  std::string_view line;
  Command expected;
};

const std::vector<Accepted> accepted_lines = {
    // Object form, key absent, null, empty, members in any order.
    {R"({"action":"Ping"})", command(Action::Ping)},
    {R"({"action":"Ping","key":null})", command(Action::Ping)},
    {R"({"key":null,"action":"Ping"})", command(Action::Ping)},
    {R"({"key":"a","action":"GetPath"})", command(Action::GetPath, "a")},
    {R"({"action":"GetPath","key":""})", command(Action::GetPath, "")},
    {R"({"action":"GetPath","key":"3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b"})",
     command(Action::GetPath, "3f1c2a9e-8b4d-4e6f-9a0b-1c2d3e4f5a6b")},
    // JSON white space around every token.
    {" \t\n\r{ \t\n\r\"action\" \t\n\r: \t\n\r\"Delete\" \t\n\r, \t\n\r\"key\" \t\n\r: \t\n\r"
     "\"k\" \t\n\r} \t\n\r",
     command(Action::Delete, "k")},
    {R"({"action":"Ping"}   )", command(Action::Ping)},
    // Action as a one-member object.
    {R"({"action":{"Delete":null},"key":"a"})", command(Action::Delete, "a")},
    {R"({"action":{ "ListKeys" : null }})", command(Action::ListKeys)},
    {R"({"action":{"\u0050ing":null}})", command(Action::Ping)},
    // Names are compared after their escapes are resolved.
    {R"({"action":"\u0050ing"})", command(Action::Ping)},
    {R"({"action":"Shut\u0064own"})", command(Action::Shutdown)},
    {R"({"\u0061ction":"Ping","k\u0065y":"a"})", command(Action::Ping, "a")},
    {R"({"a\/b":1,"action":"Ping"})", command(Action::Ping)},
    // Other members are skipped, whatever their value, as often as they come.
    {R"({"action":"Ping","x":[1,{"y":true}]})", command(Action::Ping)},
    {R"({"Action":"Delete","action":"Ping"})", command(Action::Ping)},
    {R"({"x":1,"x":2,"action":"Ping","x":3})", command(Action::Ping)},
    {R"({"":0,"action":"Ping"})", command(Action::Ping)},
    {R"({"action":"Ping","n":[0,-0,12,-3.25,1e5,1E+5,2.5e-10,0.0E0]})", command(Action::Ping)},
    {R"({"action":"Ping","n":123456789012345678901234567890.5e999999})", command(Action::Ping)},
    {R"({"action":"Ping","l":[true,false,null]})", command(Action::Ping)},
    {R"({"action":"Ping","e":[{},[],[[]],{"a":{}},[{}]]})", command(Action::Ping)},
    {R"({"action":"Ping","s":"\"\\\/\b\f\n\r\t\u00e9\uABCD"})", command(Action::Ping)},
    {R"({"action":"Ping","w":[ 1 , { "a" : [ ] , "b" : { } } ]})", command(Action::Ping)},
    // A skipped value is only checked, so its surrogate escapes need not pair.
    {R"({"action":"Ping","s":"\ud800"})", command(Action::Ping)},
    {R"({"action":"Ping","s":"\udc00\ud800x"})", command(Action::Ping)},
    {R"({"action":"Ping","o":{"\udfff":"\ud83d"}})", command(Action::Ping)},
    {"{\"action\":\"Ping\",\"s\":\"\xC3\xA9\xE2\x82\xAC\"}", command(Action::Ping)},
    // Array form.
    {R"(["GetPath","a"])", command(Action::GetPath, "a")},
    {R"(["Ping",null])", command(Action::Ping)},
    {R"([ "RequestPath" , "" ])", command(Action::RequestPath, "")},
    {R"([{"Delete":null},"a"])", command(Action::Delete, "a")},
    // Key escapes.
    {R"({"action":"Delete","key":"\"\\\/\b\f\n\r\t"})", command(Action::Delete, "\"\\/\b\f\n\r\t")},
    {R"({"action":"Delete","key":"a\u0000b"})", command(Action::Delete, "a\0b"s)},
    {R"({"action":"Delete","key":"\u00e9\u20AC\u20ac"})",
     command(Action::Delete, "\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC")},
    {R"({"action":"Delete","key":"\ud83d\ude00\uD83D\uDE00"})",
     command(Action::Delete, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80")},
    {R"({"action":"Delete","key":"\udbff\udfff"})", command(Action::Delete, "\xF4\x8F\xBF\xBF")},
    {R"({"action":"Delete","key":"\u007f\u0080\u07ff\u0800\uffff"})",
     command(Action::Delete, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF")},
    {"{\"action\":\"Delete\",\"key\":\"\xC3\xA9\x7F\xF0\x9F\x98\x80\"}",
     command(Action::Delete, "\xC3\xA9\x7F\xF0\x9F\x98\x80")},
    {R"({"action":"Delete","key":"abc\ndef\u0041ghijklmnopqrstuvwxyz"})",
     command(Action::Delete, "abc\ndefAghijklmnopqrstuvwxyz")},
};

TEST(DecodeCommand, AcceptsTheseLines) {
  for (const Accepted& entry : accepted_lines) {
    SCOPED_TRACE(entry.line);
    const auto decoded = decode_command(entry.line);
    // The message reads error() only when the assertion fails, which is when there is an error to
    // read. A failure ends the whole test, so later entries go unchecked until this one passes.
    ASSERT_TRUE(decoded.has_value()) << "failed at " << decoded.error().offset;
    EXPECT_EQ(*decoded, entry.expected);
  }
}

// The action can be a bare string or a one-member object, and the command an object or an array,
// which makes four forms. Names come from all_actions, so an action added to it is covered without
// a change here.
TEST(DecodeCommand, AcceptsEveryActionNameInEveryForm) {
  for (const Action action : all_actions) {
    const std::string name(action_name(action));
    SCOPED_TRACE(name);
    const std::string lines[] = {
        R"({"action":")" + name + R"("})",
        R"({"action":{")" + name + R"(":null}})",
        R"([")" + name + R"(",null])",
        R"([{")" + name + R"(":null},null])",
    };
    for (const std::string& line : lines) {
      EXPECT_EQ(decode_command(line), command(action)) << line;
    }
  }
}

// The expected offset is not written down but derived as line.size() - from_offending.size(). For
// {"action":"Ping",} with "}" that is 18 - 1 = 17.
struct Rejected {
  std::string_view line;
  // The line from its first offending byte on; empty when the line ends too soon.
  std::string_view from_offending;
};

const std::vector<Rejected> rejected_lines = {
    // Nothing, or no object or array at the top.
    {"", ""},
    {" \t ", ""},
    {R"("Ping")", R"("Ping")"},
    {"0", "0"},
    {"true", "true"},
    {"null", "null"},
    // Only space, tab, LF and CR are white space.
    {"\xEF\xBB\xBF{\"action\":\"Ping\"}", "\xEF\xBB\xBF{\"action\":\"Ping\"}"},
    {"\f{\"action\":\"Ping\"}", "\f{\"action\":\"Ping\"}"},
    {"{\"action\":\xC2\xA0\"Ping\"}", "\xC2\xA0\"Ping\"}"},
    {"{\"action\":\v\"Ping\"}", "\v\"Ping\"}"},
    {"{\"action\":\"Ping\"}\f", "\f"},
    // Nothing but white space after the value.
    {R"({"action":"Ping"} x)", "x"},
    {R"({"action":"Ping"}{})", "{}"},
    {R"(["Ping",null],)", ","},
    // Object syntax.
    {R"({"action":"Ping")", ""},
    {R"({"action":"Ping",})", "}"},
    {R"({"action":"Ping" "key":null})", R"("key":null})"},
    {R"({"action" "Ping"})", R"("Ping"})"},
    {R"({action:"Ping"})", R"(action:"Ping"})"},
    {R"({'action':'Ping'})", R"('action':'Ping'})"},
    {R"({,"action":"Ping"})", R"(,"action":"Ping"})"},
    {R"({"action":"Ping"]})", R"(]})"},
    // The "action" member is required, case-sensitive and single; so is "key".
    {"{}", "}"},
    {R"({"key":"a"})", "}"},
    {R"({"Action":"Ping"})", "}"},
    {R"({"\u0041ction":"Ping"})", "}"},
    {R"({"action":"Ping","action":"Ping"})", R"("action":"Ping"})"},
    {R"({"action":"Ping","\u0061ction":"Delete"})", R"("\u0061ction":"Delete"})"},
    {R"({"action":"Ping","key":null,"key":"a"})", R"("key":"a"})"},
    {R"({"action":"Ping","key":"a","key":null})", R"("key":null})"},
    {R"({"key":null,"key":null,"action":"Ping"})", R"("key":null,"action":"Ping"})"},
    // Action names.
    {R"({"action":"ping"})", R"("ping"})"},
    {R"({"action":"PING"})", R"("PING"})"},
    {R"({"action":" Ping"})", R"(" Ping"})"},
    {R"({"action":"Ping "})", R"("Ping "})"},
    {R"({"action":"Pong"})", R"("Pong"})"},
    {R"({"action":""})", R"(""})"},
    {R"({"action":null})", "null}"},
    {R"({"action":1})", "1}"},
    {R"({"action":true})", "true}"},
    {R"({"action":["Ping"]})", R"(["Ping"]})"},
    {R"({"action":{}})", "}}"},
    {R"({"action":{"Ping":null,"Delete":null}})", R"(,"Delete":null}})"},
    {R"({"action":{"Ping":null,}})", ",}}"},
    {R"({"action":{"Ping":1}})", "1}}"},
    {R"({"action":{"Ping":"null"}})", R"("null"}})"},
    {R"({"action":{"Ping":{}}})", "{}}}"},
    {R"({"action":{"Ping":nul}})", "}}"},
    {R"({"action":{"Pong":null}})", R"("Pong":null}})"},
    {R"({"action":{Ping:null}})", "Ping:null}}"},
    {R"({"action":{"Ping"}})", "}}"},
    // Key values.
    {R"({"action":"Ping","key":1})", "1}"},
    {R"({"action":"Ping","key":true})", "true}"},
    {R"({"action":"Ping","key":{}})", "{}}"},
    {R"({"action":"Ping","key":[]})", "[]}"},
    {R"({"action":"Ping","key":nil})", "il}"},
    {R"({"action":"Ping","key":Null})", "Null}"},
    // Array form: exactly two elements.
    {"[]", "]"},
    {R"(["Ping"])", "]"},
    {R"(["Ping",])", "]"},
    {R"(["Ping",null,])", ",]"},
    {R"(["Ping",null,null])", ",null]"},
    {R"(["Ping" null])", "null]"},
    {R"([,"Ping",null])", R"(,"Ping",null])"},
    {R"(["ping",null])", R"("ping",null])"},
    {R"(["Ping",null)", ""},
    {R"(["Ping",null})", "}"},
    {R"(["Ping",5])", "5]"},
    // Strings that are decoded: raw controls, escapes, surrogates.
    {"{\"action\":\"Ping\",\"key\":\"a\tb\"}", "\tb\"}"},
    {"{\"action\":\"Ping\",\"key\":\"a\nb\"}", "\nb\"}"},
    {"{\"action\":\"Ping\",\"key\":\"\x1F\"}", "\x1F\"}"},
    {"{\"action\":\"Ping\",\"key\":\"a\0b\"}"sv, "\0b\"}"sv},
    {"{\"act\tion\":\"Ping\"}", "\tion\":\"Ping\"}"},
    {R"({"action":"Ping","key":"\x41"})", R"(x41"})"},
    {R"({"action":"Ping","key":"\a"})", R"(a"})"},
    {R"({"action":"Ping","key":"\U0041"})", R"(U0041"})"},
    {R"({"action":"Ping","key":"\'"})", R"('"})"},
    {R"({"action":"Ping","key":"\u12"})", R"("})"},
    {R"({"action":"Ping","key":"\u12G4"})", R"(G4"})"},
    {R"({"action":"Ping","key":"\u+123"})", R"(+123"})"},
    {R"({"action":"Ping","key":"abc)", ""},
    {R"({"action":"Ping","key":"abc\)", ""},
    {R"({"action":"Ping","key":"\ud800"})", R"("})"},
    {R"({"action":"Ping","key":"\ud800x"})", R"(x"})"},
    {R"({"action":"Ping","key":"\ud800\n"})", R"(n"})"},
    {R"({"action":"Ping","key":"\ud800\ud800"})", R"(\ud800"})"},
    {R"({"action":"Ping","key":"\ud800\u0041"})", R"(\u0041"})"},
    {R"({"action":"Ping","key":"\udc00"})", R"(\udc00"})"},
    {R"({"action":"Ping","key":"a\udfff\ud800"})", R"(\udfff\ud800"})"},
    {R"({"action":"Ping","key":"\udc00\ud800"})", R"(\udc00\ud800"})"},
    {R"({"action":"\ud800"})", R"("})"},
    {R"({"action":{"\udc00":null}})", R"(\udc00":null}})"},
    {R"({"\ud800":1,"action":"Ping"})", R"(":1,"action":"Ping"})"},
    {R"({"action":"Ping","\udc00x":1})", R"(\udc00x":1})"},
    // Skipped values: full syntax, any kind of value.
    {R"({"action":"Ping","x":01})", "1}"},
    {R"({"action":"Ping","x":-01})", "1}"},
    {R"({"action":"Ping","x":00})", "0}"},
    {R"({"action":"Ping","x":-})", "}"},
    {R"({"action":"Ping","x":+1})", "+1}"},
    {R"({"action":"Ping","x":.5})", ".5}"},
    {R"({"action":"Ping","x":1.})", "}"},
    {R"({"action":"Ping","x":1.e5})", "e5}"},
    {R"({"action":"Ping","x":1e})", "}"},
    {R"({"action":"Ping","x":1e+})", "}"},
    {R"({"action":"Ping","x":1e+-1})", "-1}"},
    {R"({"action":"Ping","x":0x10})", "x10}"},
    {R"({"action":"Ping","x":NaN})", "NaN}"},
    {R"({"action":"Ping","x":-Infinity})", "Infinity}"},
    {R"({"action":"Ping","x":tru})", "}"},
    {R"({"action":"Ping","x":True})", "True}"},
    {R"({"action":"Ping","x":nulll})", "l}"},
    {R"({"action":"Ping","x":falsee})", "e}"},
    {R"({"action":"Ping","x":})", "}"},
    {R"({"action":"Ping","x":'a'})", "'a'}"},
    {R"({"action":"Ping","x":[1,]})", "]}"},
    {R"({"action":"Ping","x":[,1]})", ",1]}"},
    {R"({"action":"Ping","x":[1 2]})", "2]}"},
    {R"({"action":"Ping","x":[1}})", "}}"},
    {R"({"action":"Ping","x":{"a":1]})", "]}"},
    {R"({"action":"Ping","x":{"a":1,}})", "}}"},
    {R"({"action":"Ping","x":{"a" 1}})", "1}}"},
    {R"({"action":"Ping","x":{"a":}})", "}}"},
    {R"({"action":"Ping","x":{a:1}})", "a:1}}"},
    {R"({"action":"Ping","x":{1:1}})", "1:1}}"},
    {R"({"action":"Ping","x":[[[]])", ""},
    {"{\"action\":\"Ping\",\"x\":\"a\tb\"}", "\tb\"}"},
    {R"({"action":"Ping","x":"\x"})", R"(x"})"},
    {R"({"action":"Ping","x":"\u00"})", R"("})"},
    {R"({"action":"Ping","x":{"\q":1}})", R"(q":1}})"},
    {R"({"action":"Ping","x":"abc)", ""},
    {"{\"action\":\"Ping\",\"x\":[1,\f2]}", "\f2]}"},
};

TEST(DecodeCommand, RejectsTheseLinesAtTheFirstOffendingByte) {
  for (const Rejected& entry : rejected_lines) {
    SCOPED_TRACE(entry.line);
    // This check and the next test the table, not the decoder: the subtraction below gives a real
    // offset only if from_offending is the tail of its line.
    ASSERT_LE(entry.from_offending.size(), entry.line.size());
    ASSERT_TRUE(entry.line.ends_with(entry.from_offending));
    const auto decoded = decode_command(entry.line);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().offset, entry.line.size() - entry.from_offending.size());
  }
}

// Every proper prefix of a command is incomplete rather than wrong, so it
// fails exactly at its end.
TEST(DecodeCommand, RejectsEveryTruncationOfAnAcceptedLineAtItsEnd) {
  for (const Accepted& entry : accepted_lines) {
    // Drops white space after the closing bracket. Otherwise a prefix such as {"action":"Ping"} of
    // the same line with three spaces after it would be a whole command and rightly decode.
    const std::string_view line = entry.line.substr(0, entry.line.find_last_of("}]") + 1);
    // Starts with the empty prefix, which must fail at offset 0, and stops one byte short of the
    // whole line, which is valid.
    for (std::size_t length = 0; length < line.size(); ++length) {
      // The rest of the line still lies in memory behind this view, so a decoder that looked
      // beyond the view's size would find the missing bytes and report something else.
      const std::string_view prefix = line.substr(0, length);
      SCOPED_TRACE(prefix);
      const auto decoded = decode_command(prefix);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().offset, prefix.size());
    }
  }
}

// Reserves the full size first, so the strings of several megabytes built below grow without being
// copied again and again. A count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// At this depth a decoder that used a call frame for each level would be likely to run out of
// stack. Keep the number even, since the mixed arrays and objects below use half of it for each
// kind.
constexpr std::size_t deep = 1'000'000;

TEST(DecodeCommand, SkipsValuesNestedAMillionLevelsDeep) {
  // Each piece of the third value opens an array and an object, so deep / 2 pieces give the full
  // depth. The lone surrogate at its centre is allowed because the value is skipped and not
  // decoded.
  const std::string values[] = {
      repeat("[", deep) + repeat("]", deep),
      repeat(R"({"a":)", deep) + "1" + repeat("}", deep),
      repeat(R"([{"":)", deep / 2) + R"("\ud800")" + repeat("}]", deep / 2),
  };
  for (const std::string& value : values) {
    // The key comes after the deep value, so it is read correctly only if skipping stops at
    // exactly the right byte.
    const std::string line = R"({"action":"Delete","x":)" + value + R"(,"key":"a"})";
    EXPECT_EQ(decode_command(line), command(Action::Delete, "a"));
  }
}

TEST(DecodeCommand, RejectsUnbalancedValuesNestedAMillionLevelsDeep) {
  const std::string head = R"({"action":"Ping","x":)";
  const std::string open = repeat("[", deep);
  struct Case {
    std::string value;
    std::size_t offending;  // offset in `value` (its size for the closing brace after it)
  };
  // In the first and last case the fault is the brace that the loop adds after the value: it meets
  // an array still open, or a comma with no element after it. In the fourth, the openings take 5 *
  // deep bytes, the 1 takes one and the closings deep - 1, so the stray "]" lies at 6 * deep,
  // where the outermost object is still open.
  const Case cases[] = {
      {open + repeat("]", deep - 1), 2 * deep - 1},
      {open + repeat("]", deep + 1), 2 * deep},
      {open + "}" + repeat("]", deep - 1), deep},
      {repeat(R"({"a":)", deep) + "1" + repeat("}", deep - 1) + "]", 6 * deep},
      {open + "1,", deep + 2},
  };
  for (const Case& entry : cases) {
    const std::string line = head + entry.value + "}";
    const auto decoded = decode_command(line);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().offset, head.size() + entry.offending);
  }
  // No closing brace is added here, so nothing is wrong except that the input ends, and the offset
  // is the full length.
  const std::string unclosed = head + open;
  EXPECT_EQ(decode_command(unclosed).error().offset, unclosed.size());
}

// A random key of any Unicode scalar values, controls and NUL included,
// written in a random mix of raw bytes, short escapes and \u escapes.
std::pair<std::string, std::string> random_key(std::mt19937& random) {
  // Six equally likely kinds: three give ASCII, two the rest of the basic plane and one the
  // characters above it. ASCII gets half the weight because quotes, backslashes and controls all
  // lie there.
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<char32_t> ascii(0, 0x7F);
  std::uniform_int_distribution<char32_t> bmp(0x80, 0xFFFF);
  std::uniform_int_distribution<char32_t> astral(0x10000, 0x10FFFF);
  std::uniform_int_distribution<int> length(0, 20);
  std::string decoded;
  std::string written = "\"";
  const int count = length(random);
  for (int i = 0; i < count; ++i) {
    const int which = kind(random);
    char32_t c = which < 3 ? ascii(random) : which < 5 ? bmp(random) : astral(random);
    // The basic plane's range takes in the surrogates, which are not characters and have no UTF-8
    // form, so they are replaced by U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    std::string bytes;
    text::append_utf8(bytes, c);
    decoded += bytes;
    // Controls, the quote and the backslash are not allowed raw in a JSON string, so they are
    // always escaped. For the rest a coin decides.
    const bool escape = c < 0x20 || c == '"' || c == '\\' || random() % 2 == 0;
    if (!escape) {
      written += bytes;
    } else if (c < 0x80 && random() % 2 == 0) {
      std::string short_form;
      // Borrows the encoder's own form and strips the quotes round it: a newline comes back as
      // four characters, of which the middle two, \n, are kept. An ordinary letter comes back
      // unescaped.
      append_json_string(short_form, bytes);
      written += short_form.substr(1, short_form.size() - 2);
    } else {
      // Hex digits may be of either case, so both are produced.
      const char* const format = random() % 2 == 0 ? "\\u%04x" : "\\u%04X";
      char unit[16];
      if (c > 0xFFFF) {
        std::snprintf(unit, sizeof unit, format, 0xD800 + ((c - 0x10000) >> 10));
        written += unit;
        c = 0xDC00 + ((c - 0x10000) & 0x3FF);
      }
      std::snprintf(unit, sizeof unit, format, static_cast<unsigned>(c));
      written += unit;
    }
  }
  written += '"';
  return {decoded, written};
}

TEST(DecodeCommand, DecodesRandomKeysInEveryWrittenForm) {
  // The fixed seed makes a failing round come back on the next run of the same build.
  std::mt19937 random(20240611);
  for (int round = 0; round < 5000; ++round) {
    const auto [key, written] = random_key(random);
    SCOPED_TRACE(written);
    EXPECT_EQ(decode_command(R"({"action":"Delete","key":)" + written + "}"),
              command(Action::Delete, key));
    // The same key again, now as append_json_string writes it and in the array form, so encoder
    // and decoder are also checked against each other.
    std::string canonical = R"(["Delete",)";
    append_json_string(canonical, key);
    canonical += "]";
    EXPECT_EQ(decode_command(canonical), command(Action::Delete, key));
  }
}

// Random edits of good lines, each decoded from a buffer of its exact size so
// that the address sanitizer catches any read past the end.
TEST(DecodeCommand, StaysInsideTheLineUnderRandomEdits) {
  std::mt19937 random(7);
  const char alphabet[] =
      "{}[]\",:\\u0123456789abcdefAE.-+ \t\n\rtruefalsenullactionkeyPing\x01\x7F\xC3";
  // Both bounds are included and sizeof counts the terminating NUL, so the last real character is
  // at sizeof alphabet - 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  for (const Accepted& entry : accepted_lines) {
    for (int round = 0; round < 300; ++round) {
      std::string line(entry.line);
      for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
        // The edits could leave the line empty, and a remainder by zero is undefined, hence the
        // test for it here and before erasing or overwriting.
        const std::size_t at = line.empty() ? 0 : random() % line.size();
        switch (random() % 3) {
          case 0:
            line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), alphabet[pick(random)]);
            break;
          case 1:
            if (!line.empty()) line.erase(at, 1);
            break;
          default:
            if (!line.empty()) line[at] = alphabet[pick(random)];
            break;
        }
      }
      const auto exact = std::make_unique<char[]>(line.size());
      std::copy(line.begin(), line.end(), exact.get());
      const auto decoded = decode_command(std::string_view(exact.get(), line.size()));
      // An edited line may still be a good command, so success is no failure of the test. A
      // refusal may point at most one past the last byte, the place for input that ends too soon.
      if (!decoded) {
        EXPECT_LE(decoded.error().offset, line.size()) << line;
      }
    }
  }
}

}  // namespace
}  // namespace marblecove::protocol
