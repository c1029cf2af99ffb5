/*
 * Feeds text with embedded terminal escape sequences to strip_escapes and compares what it appends
 * to a string with the expected visible text. A table of cases covers complete, aborted and
 * unfinished sequences, control characters, and bytes that are not valid UTF-8. A separate test
 * splits one sequence across two calls to show that no parser state carries over.
 */
#include "logging/escape_stripper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace marblecove::logging {
namespace {

using namespace std::string_view_literals;

// The views point at string literals, which live for the whole program, so a case owns nothing.
struct StripCase {
  std::string_view title;
  std::string_view input;
  std::string_view output;
};

TEST(StripEscapes, RemovesWholeSequencesAndControlsAndKeepsText) {
  // Literals are split after some hex escapes because \x takes every hex digit that follows:
  // "\x7fb" would be one oversized character. The C0 row needs the sv suffix, since a view built
  // from a plain pointer would end at the \0.
  const StripCase cases[] = {
      {"plain text", "Reserved path \"/tmp/x\" for key k", "Reserved path \"/tmp/x\" for key k"},
      {"empty", "", ""},
      {"UTF-8 of every length", "caf\u00e9 \u2713 \U0001d11e \u00a0",
       "caf\u00e9 \u2713 \U0001d11e \u00a0"},
      {"tab, line feed, form feed, carriage return", "a\tb\nc\fd\re", "a\tb\nc\fd\re"},
      {"other C0 controls",
       "a\0b\x01\x07\x08\x0b\x0e\x1f"
       "c"sv,
       "abc"},
      {"DEL",
       "a\x7f"
       "b",
       "ab"},
      {"SGR", "\x1b[1m\x1b[31mred\x1b[0m plain", "red plain"},
      {"CSI with private marker", "\x1b[?25lhidden\x1b[?25h", "hidden"},
      {"CSI with intermediate", "\x1b[2 qx", "x"},
      {"CSI with colon parameters", "\x1b[38:2:1:2:3mx", "x"},
      {"CSI in ignore state ends at its final byte", "\x1b[1?2;3mx", "x"},
      {"erase display and cursor home", "\x1b[2J\x1b[Hx", "x"},
      {"OSC ended by BEL",
       "\x1b]0;new title\x07"
       "after",
       "after"},
      {"OSC ended by ESC \\", "\x1b]8;;https://example.com/\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"OSC swallows controls and UTF-8", "\x1b]2;a\nb\u00e9\x1b\\c", "c"},
      {"DCS", "\x1bP1$r0m\x1b\\x", "x"},
      {"DCS ignores BEL", "\x1bPq\x07#1\x1b\\x", "x"},
      {"SOS", "\x1bXstart of string\x1b\\x", "x"},
      {"PM", "\x1b^privacy\x1b\\x", "x"},
      {"APC", "\x1b_application\x1b\\x", "x"},
      {"two-byte escapes",
       "\x1b"
       "7a\x1b"
       "8b\x1b"
       "cc\x1b=d",
       "abcd"},
      {"escape with intermediates", "\x1b(Ba\x1b#8b\x1b%Gc", "abc"},
      {"[ after an intermediate is a final byte", "\x1b([x", "x"},
      {"ESC restarts a sequence", "\x1b[3\x1b[0mx", "x"},
      {"CAN aborts a sequence",
       "\x1b[31\x18"
       "5m",
       "5m"},
      {"SUB aborts a string",
       "\x1b]0;t\x1a"
       "x",
       "x"},
      {"C0 inside a sequence takes effect", "\x1b[3\n1mx", "\nx"},
      {"DEL inside a sequence is ignored",
       "\x1b[3\x7f"
       "1mx",
       "x"},
      {"open sequence at the end", "ab\x1b[1;", "ab"},
      {"open string at the end", "ab\x1b]0;title", "ab"},
      {"lone ESC at the end", "ab\x1b", "ab"},
      {"C1 CSI in UTF-8", "\u009b31mx", "x"},
      {"C1 OSC ended by C1 ST", "\u009d0;t\u009cx", "x"},
      {"other C1 controls", "a\u0085b\u0080c", "abc"},
      {"raw C1 CSI byte",
       "\x9b"
       "31mx",
       "x"},
      {"bytes that are not UTF-8", "a\xff\xc3(\xe2\xa2", "a\xff\xc3(\xe2\xa2"},
      {"a stray continuation byte reads as C1",
       "\xe2\x82"
       "x",
       "\xe2x"},
  };
  for (const StripCase& c : cases) {
    // Names the row in a failure, as all rows share one expectation.
    SCOPED_TRACE(c.title);
    // The prefix must survive, which proves that the output is appended to and not replaced.
    std::string out = "kept:";
    strip_escapes(c.input, out);
    EXPECT_EQ(out, "kept:" + std::string(c.output));
  }
}

TEST(StripEscapes, EachCallStartsInTheGroundState) {
  std::string out;
  // Only "a" comes out and the open sequence is dropped. If it stayed open, the next call would
  // take "31m" as its end and the result would be "ab".
  strip_escapes("a\x1b[", out);
  strip_escapes("31mb", out);
  EXPECT_EQ(out, "a31mb");
}

}  // namespace
}  // namespace marblecove::logging
