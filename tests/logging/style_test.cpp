/*
 * Checks the two steps that decide whether log output is coloured. First an optional word is
 * parsed into a mode; then the mode, the environment and whether the output is a terminal give a
 * yes or no. The environment is a table in each case and the terminal a plain flag, so the results
 * do not depend on where the tests run.
 */
#include "logging/style.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "logging/environment_table.hpp"

namespace marblecove::logging {
namespace {

// The match is exact in case and blanks; everything else, unset and empty included, falls back to
// Auto.
TEST(StyleMode, OnlyTheExactWordsChooseAMode) {
  const struct {
    std::optional<std::string_view> value;
    StyleMode mode;
  } cases[] = {
      {"always", StyleMode::Always}, {"never", StyleMode::Never},  {std::nullopt, StyleMode::Auto},
      {"", StyleMode::Auto},         {"auto", StyleMode::Auto},    {"Always", StyleMode::Auto},
      {"NEVER", StyleMode::Auto},    {" always", StyleMode::Auto}, {"always\n", StyleMode::Auto},
  };
  for (const auto& c : cases) {
    // The placeholder keeps an unset value apart from an empty one in failure messages.
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(parse_style_mode(c.value), c.mode);
  }
}

struct ColourCase {
  std::string_view title;
  StyleMode mode;
  logging_test::EnvironmentTable environment;
  bool terminal;
  bool colour;
};

// In Auto mode a non-empty NO_COLOR wins and turns colour off, then a non-empty CLICOLOR_FORCE
// turns it on, even as "0". After those, colour needs a terminal and a CLICOLOR other than exactly
// "0". TERM=dumb also turns it off, unless CLICOLOR or CI is present; for this exception an empty
// value is enough, unlike for the first two variables.
TEST(StyleMode, AutoFollowsTheColourConventionsInOrder) {
  const ColourCase cases[] = {
      {"always ignores everything", StyleMode::Always, {{"NO_COLOR", "1"}}, false, true},
      {"never ignores everything", StyleMode::Never, {{"CLICOLOR_FORCE", "1"}}, true, false},
      {"terminal, nothing set", StyleMode::Auto, {}, true, true},
      {"file, nothing set", StyleMode::Auto, {}, false, false},
      {"NO_COLOR beats a terminal", StyleMode::Auto, {{"NO_COLOR", "1"}}, true, false},
      {"NO_COLOR beats CLICOLOR_FORCE",
       StyleMode::Auto,
       {{"NO_COLOR", "x"}, {"CLICOLOR_FORCE", "1"}},
       true,
       false},
      {"empty NO_COLOR counts as unset", StyleMode::Auto, {{"NO_COLOR", ""}}, true, true},
      {"CLICOLOR_FORCE colours a file", StyleMode::Auto, {{"CLICOLOR_FORCE", "1"}}, false, true},
      {"CLICOLOR_FORCE=0 still forces", StyleMode::Auto, {{"CLICOLOR_FORCE", "0"}}, false, true},
      {"empty CLICOLOR_FORCE counts as unset",
       StyleMode::Auto,
       {{"CLICOLOR_FORCE", ""}},
       false,
       false},
      {"CLICOLOR_FORCE beats CLICOLOR=0",
       StyleMode::Auto,
       {{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}},
       true,
       true},
      {"CLICOLOR=0 on a terminal", StyleMode::Auto, {{"CLICOLOR", "0"}}, true, false},
      {"CLICOLOR=1 does not colour a file", StyleMode::Auto, {{"CLICOLOR", "1"}}, false, false},
      {"CLICOLOR= 0 is not 0", StyleMode::Auto, {{"CLICOLOR", " 0"}}, true, true},
      {"TERM=xterm", StyleMode::Auto, {{"TERM", "xterm-256color"}}, true, true},
      {"TERM empty is not dumb", StyleMode::Auto, {{"TERM", ""}}, true, true},
      {"TERM=dumb", StyleMode::Auto, {{"TERM", "dumb"}}, true, false},
      {"TERM=dumb, a file", StyleMode::Auto, {{"TERM", "dumb"}, {"CI", "1"}}, false, false},
      {"TERM=dumb with CLICOLOR",
       StyleMode::Auto,
       {{"TERM", "dumb"}, {"CLICOLOR", "1"}},
       true,
       true},
      {"TERM=dumb with empty CLICOLOR",
       StyleMode::Auto,
       {{"TERM", "dumb"}, {"CLICOLOR", ""}},
       true,
       true},
      {"TERM=dumb with CLICOLOR=0",
       StyleMode::Auto,
       {{"TERM", "dumb"}, {"CLICOLOR", "0"}, {"CI", "1"}},
       true,
       false},
      {"TERM=dumb with empty CI", StyleMode::Auto, {{"TERM", "dumb"}, {"CI", ""}}, true, true},
      {"TERM=Dumb is not dumb", StyleMode::Auto, {{"TERM", "Dumb"}}, true, true},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(colour_enabled(c.mode, logging_test::lookup_in(c.environment), c.terminal), c.colour);
  }
}

}  // namespace
}  // namespace marblecove::logging
