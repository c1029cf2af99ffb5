/*
 * Checks how a filter specification turns into decisions about log records. The text, read from an
 * environment table or passed directly, is parsed into directives, a message pattern and warnings;
 * the tests then compare which records pass, which warning lines come out, and how the directives
 * are merged and ordered. The first test runs the full chain of checks on the daemon's own
 * messages, while the later ones look at the directives and at single targets.
 */
#include "logging/log_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "logging/environment_table.hpp"

namespace marblecove::logging {

// Readable failure messages; found by argument-dependent lookup.
void PrintTo(LevelLimit limit, std::ostream* os) {
  *os << static_cast<int>(limit);
}

// A missing prefix prints as none and an empty one as "", because the two are different directives
// and a failure must show which one was found.
void PrintTo(const LogDirective& directive, std::ostream* os) {
  *os << "{" << (directive.prefix ? "\"" + *directive.prefix + "\"" : "none") << ", ";
  PrintTo(directive.limit, os);
  *os << "}";
}

namespace {

using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::Matcher;
using ::testing::StartsWith;

// Every record the daemon emits, each under a short name.
struct DaemonRecord {
  std::string_view name;
  LogLevel level;
  std::string_view message;
};

// Eight Info records and one Error record, so a limit of warn or error leaves just "failed", and
// no limit can be told from another by Warn, Debug or Trace records here.
constexpr DaemonRecord daemon_records[] = {
    {"listening", LogLevel::Info,
     "MarbleCove V2 (Shared Memory) daemon listening on tcp://127.0.0.1:56789"},
    {"press", LogLevel::Info, "Press Ctrl+C to shut down."},
    {"accepted", LogLevel::Info, "Accepted connection from: 127.0.0.1:50312"},
    {"ctrl-c", LogLevel::Info,
     "Ctrl+C received, cleaning up shared memory files and shutting down."},
    {"cleaning", LogLevel::Info, "Cleaning up: \"/tmp/marblecove_k\""},
    {"shutdown", LogLevel::Info, "Shutdown command received. Exiting immediately."},
    {"reserved", LogLevel::Info, "Reserved path \"/tmp/marblecove_k\" for key k"},
    {"deleting", LogLevel::Info, "Deleting file for key k"},
    {"failed", LogLevel::Error,
     "Failed to delete file \"/tmp/marblecove_k\": Permission denied (os error 13)"},
};

// Must keep the order of daemon_records: shown_records collects names in that order and the
// vectors are compared element by element.
const std::vector<std::string_view> all_records = {"listening", "press",    "accepted",
                                                   "ctrl-c",    "cleaning", "shutdown",
                                                   "reserved",  "deleting", "failed"};
const std::vector<std::string_view> error_record = {"failed"};
const std::vector<std::string_view> no_record = {};

// Whether the logger would show the record: the level test it makes before
// formatting, then the directives, then the message pattern.
bool shown(const LogFilter& filter, const DaemonRecord& record) {
  // All three must agree. With "other=info" the overall limit lets an Info record through, but
  // record_enabled refuses it because no directive selects the daemon's target.
  return passes(record.level, filter.max_level()) &&
         record_enabled(filter, record.level, daemon_target) &&
         message_matches(filter, record.message);
}

std::vector<std::string_view> shown_records(const LogFilter& filter) {
  std::vector<std::string_view> names;
  for (const DaemonRecord& record : daemon_records) {
    if (shown(filter, record)) names.push_back(record.name);
  }
  return names;
}

std::vector<std::string> warning_lines(const std::vector<std::string>& warnings) {
  std::vector<std::string> lines;
  for (const std::string& warning : warnings) {
    // Each warning gets a string of its own, so every element can be matched as one complete line.
    lines.emplace_back();
    format_filter_warning(lines.back(), warning);
  }
  return lines;
}

// Fixes just the start and the end of the line; the wording between them is left open.
Matcher<std::string> regex_warning_line() {
  return AllOf(StartsWith("warning: invalid regex filter - missing )"),
               EndsWith(", ignoring it\n"));
}

struct FilterCase {
  // Unset and empty differ: unset shows all the records, while an empty value leaves errors only.
  std::optional<std::string> variable;  // the filter variable; nothing when unset
  std::vector<std::string_view> shown;
  // Expected lines in the order they are reported. When left empty, the comparison demands that
  // there be no warnings at all.
  std::vector<Matcher<std::string>> warnings = {};
};

TEST(LogFilter, DecidesWhichDaemonRecordsAreShownAndWarnsOnce) {
  // A bad directive is skipped and the rest still count: "x= loud , info, a=b=c /(" keeps info,
  // drops the broken pattern and shows everything, with three warnings in the order of the text. A
  // second '/' discards the whole specification instead, so "info//(" falls back to errors only. A
  // pattern narrows what the levels let through: "/Accepted" shows nothing, because without a
  // directive only errors pass and the one error does not match.
  const FilterCase cases[] = {
      {std::nullopt, all_records},
      {"", error_record},
      {"\xff"
       "warn",
       all_records},  // not UTF-8: as if unset
      {"warn", error_record},
      {"error", error_record},
      {"off", no_record},
      {"debug", all_records},
      {"trace", all_records},
      {"INFO", all_records},
      {"wArN", error_record},
      {"marblecoved", all_records},
      {"marblecove", all_records},
      {"other=info", no_record},
      {"info,marblecoved=error", error_record},
      {"marblecoved=error,info", error_record},
      {"marblecoved=off,info", no_record},
      {"error,marblecove=info,marblecoved=warn", error_record},
      {"3", no_record},
      {"marblecoved = error", no_record},
      {"marblecoved= error ", error_record},
      {" \u00a0warn\u3000, ", error_record},
      {"=info", all_records},
      {"marblecoved=", all_records},
      {",,", error_record},
      {"marblecoved=loud",
       error_record,
       {Eq("warning: invalid logging spec 'loud', ignoring it\n")}},
      {"a=b=c", error_record, {Eq("warning: invalid logging spec 'a=b=c', ignoring it\n")}},
      {"a/b/c",
       error_record,
       {Eq("warning: invalid logging spec 'a/b/c' (too many '/'s), ignoring it\n")}},
      {"info//(",
       error_record,
       {Eq("warning: invalid logging spec 'info//(' (too many '/'s), ignoring it\n")}},
      {"info/Accepted", {"accepted"}},
      {"info/^(Reserved|Deleting) ", {"reserved", "deleting"}},
      {"info/", all_records},
      {"info/(", all_records, {regex_warning_line()}},
      {"/Accepted", no_record},
      {"/Failed", error_record},
      {"x= loud , info, a=b=c /(",
       all_records,
       {Eq("warning: invalid logging spec 'loud', ignoring it\n"),
        Eq("warning: invalid logging spec 'a=b=c', ignoring it\n"), regex_warning_line()}},
  };
  for (const FilterCase& c : cases) {
    // A fresh table for each case, so no variable carries over and the unset case really finds
    // nothing.
    logging_test::EnvironmentTable environment;
    if (c.variable) environment[log_filter_variable] = *c.variable;
    SCOPED_TRACE(c.variable ? "MARBLECOVE_LOG=" + *c.variable : "MARBLECOVE_LOG unset");

    const ParsedLogFilter parsed = read_log_filter(logging_test::lookup_in(environment));
    EXPECT_EQ(shown_records(parsed.filter), c.shown);
    EXPECT_THAT(warning_lines(parsed.warnings), ElementsAreArray(c.warnings));
  }
}

struct DirectivesCase {
  std::string_view spec;
  std::vector<LogDirective> directives;
  // The most verbose limit among the directives, whatever their prefixes: error, info and warn
  // together give Info.
  LevelLimit max_level;
};

TEST(LogFilter, MergesRepeatedPrefixesAndOrdersByPrefixLength) {
  using L = LevelLimit;
  // Directives are expected from the shortest prefix to the longest, and a later level replaces an
  // earlier one for the same prefix. No prefix ranks with the empty one, so "=debug,error" keeps
  // its written order. A name alone, or with a blank after '=', means Trace. A number is no level,
  // so "a=3" is ignored and the default Error remains, yet "5=info" takes 5 as a prefix. Blanks
  // before '=' stay in the prefix.
  const DirectivesCase cases[] = {
      {"", {{std::nullopt, L::Error}}, L::Error},
      {"info,debug", {{std::nullopt, L::Debug}}, L::Debug},
      {"trace,off", {{std::nullopt, L::Off}}, L::Off},
      {"marblecoved=error,marble=info,warn",
       {{std::nullopt, L::Warn}, {"marble", L::Info}, {"marblecoved", L::Error}},
       L::Info},
      // Same length: the order of first appearance; a repeat keeps its place.
      {"bb=warn,aa,bb=off,c", {{"c", L::Trace}, {"bb", L::Off}, {"aa", L::Trace}}, L::Trace},
      // An empty prefix is a prefix, distinct from none.
      {"=debug,error", {{"", L::Debug}, {std::nullopt, L::Error}}, L::Debug},
      {"x =warn", {{"x ", L::Warn}}, L::Warn},
      {"x=\u2003", {{"x", L::Trace}}, L::Trace},
      {"5=info", {{"5", L::Info}}, L::Info},
      {"a=3", {{std::nullopt, L::Error}}, L::Error},
  };
  for (const DirectivesCase& c : cases) {
    SCOPED_TRACE(c.spec);
    const ParsedLogFilter parsed = parse_log_filter(c.spec);
    EXPECT_THAT(parsed.filter.directives(), ElementsAreArray(c.directives));
    EXPECT_EQ(parsed.filter.max_level(), c.max_level);
  }
}

// Prefixes are compared as plain text, not by "::" parts: net=off also silences "network", while
// "netflix" and "net::tcp::io" have longer matches of their own. "ne" and the empty target match
// no named prefix and fall to the bare warn.
TEST(LogFilter, LongestSelectingPrefixDecidesForEachTarget) {
  const ParsedLogFilter parsed = parse_log_filter("warn,net=off,net::tcp=trace,netflix=info");
  struct {
    LogLevel level;
    std::string_view target;
    bool enabled;
  } const cases[] = {
      {LogLevel::Warn, "marblecoved", true},   {LogLevel::Info, "marblecoved", false},
      {LogLevel::Error, "net", false},         {LogLevel::Error, "network", false},
      {LogLevel::Trace, "net::tcp::io", true}, {LogLevel::Info, "netflix", true},
      {LogLevel::Debug, "netflix", false},     {LogLevel::Warn, "", true},
      {LogLevel::Error, "ne", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(record_enabled(parsed.filter, c.level, c.target), c.enabled);
  }
  // The default of showing errors applies only when the specification yields no directive. Here
  // there is one, it does not select the target, and so even an Error is refused.
  EXPECT_FALSE(
      record_enabled(parse_log_filter("other=trace").filter, LogLevel::Error, "marblecoved"));
}

}  // namespace
}  // namespace marblecove::logging
