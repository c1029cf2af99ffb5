// Fuzzes parse_log_filter on arbitrary UTF-8 specifications. It never fails
// and never crashes, and the filter it builds keeps its invariants:
// - at least one directive, no two with the same prefix, ordered by prefix
//   length (no prefix counting as length 0);
// - max_level() is the highest limit among the directives;
// - record_enabled agrees with the longest-prefix rule, for targets taken
//   from the filter text itself;
// - every warning is text, and message_matches runs on any message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"
#include "logging/log_filter.hpp"
#include "property.hpp"
#include "text/utf8.hpp"

namespace marblecove::fuzz {
namespace {

using logging::LevelLimit;
using logging::LogDirective;
using logging::LogFilter;
using logging::LogLevel;

constexpr LogLevel all_levels[] = {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug,
                                   LogLevel::Trace};

std::size_t prefix_length(const LogDirective& directive) {
  return directive.prefix ? directive.prefix->size() : 0;
}

void check_directives(const LogFilter& filter) {
  const auto directives = filter.directives();
  if (directives.empty()) fail("a filter without directives");
  std::set<std::optional<std::string>> prefixes;
  LevelLimit highest = LevelLimit::Off;
  for (std::size_t i = 0; i < directives.size(); ++i) {
    if (!prefixes.insert(directives[i].prefix).second) fail("two directives share a prefix");
    if (i > 0 && prefix_length(directives[i - 1]) > prefix_length(directives[i])) {
      fail("directives out of prefix-length order");
    }
    highest = std::max(highest, directives[i].limit);
  }
  if (filter.max_level() != highest) fail("max_level is not the highest limit");
}

// The limits that may decide for `target` under the longest-prefix rule,
// worked out independently of the filter's own lookup: those of the
// selecting directives with the longest prefix. Two directives tie only at
// length 0, the empty prefix and no prefix, and either may decide.
std::vector<LevelLimit> deciding_limits(const LogFilter& filter, std::string_view target) {
  std::vector<LevelLimit> limits;
  std::size_t longest = 0;
  for (const LogDirective& directive : filter.directives()) {
    if (directive.prefix && !target.starts_with(*directive.prefix)) continue;
    if (!limits.empty() && prefix_length(directive) < longest) continue;
    if (!limits.empty() && prefix_length(directive) > longest) limits.clear();
    longest = prefix_length(directive);
    limits.push_back(directive.limit);
  }
  return limits;
}

void check_lookup(const LogFilter& filter, std::string_view target) {
  const std::vector<LevelLimit> limits = deciding_limits(filter, target);
  const auto agrees_with = [&](std::optional<LevelLimit> limit) {
    return std::ranges::all_of(all_levels, [&](LogLevel level) {
      return logging::record_enabled(filter, level, target) ==
             (limit && logging::passes(level, *limit));
    });
  };
  const bool agrees =
      limits.empty() ? agrees_with(std::nullopt) : std::ranges::any_of(limits, agrees_with);
  if (!agrees) fail("record_enabled disagrees with the longest-prefix rule");
}

}  // namespace
}  // namespace marblecove::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marblecove;
  const std::string_view spec(reinterpret_cast<const char*>(data), size);
  // The parser's contract starts at valid UTF-8; the variable reader turns
  // anything else into the default before it gets here.
  if (!text::is_valid_utf8(spec)) return -1;

  const logging::ParsedLogFilter parsed = logging::parse_log_filter(spec);
  fuzz::check_directives(parsed.filter);
  for (const std::string& warning : parsed.warnings) {
    if (warning.empty()) fuzz::fail("an empty warning");
  }
  // Targets drawn from the filter text: every prefix of it, which reaches
  // each directive's prefix and the texts around it.
  for (std::size_t length = 0; length <= std::min<std::size_t>(spec.size(), 64); ++length) {
    fuzz::check_lookup(parsed.filter, spec.substr(0, length));
  }
  fuzz::check_lookup(parsed.filter, spec);
  (void)logging::message_matches(parsed.filter, spec);
  return 0;
}
