/*
 * Turns a filter text such as "info,net=debug/timeout" into a LogFilter and answers whether a
 * record passes it. The part before the slash gives directives, the part after it a pattern for
 * the message. The constructor puts the directives in the order that record_enabled relies on when
 * it searches them. Items that cannot be read become warnings beside the filter, not failures, so
 * parsing always yields a usable filter.
 */
#include "logging/log_filter.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace marblecove::logging {

LogFilter::LogFilter(std::vector<LogDirective> directives,
                     std::unique_ptr<const re2::RE2> message_pattern)
    : directives_(std::move(directives)), message_pattern_(std::move(message_pattern)) {
  // With no directive left, as for an empty text or one whose items were all refused, only errors
  // pass.
  if (directives_.empty()) directives_.push_back({std::nullopt, LevelLimit::Error});
  // Sorted by ascending prefix length, so that the backward search in record_enabled meets the
  // longest prefix first. A directive without a prefix counts as length 0 and is met last, or
  // level with an empty prefix; between equal lengths the one given later wins.
  std::ranges::stable_sort(directives_, {}, [](const LogDirective& directive) {
    return directive.prefix ? directive.prefix->size() : 0;
  });
  for (const LogDirective& directive : directives_) {
    max_level_ = std::max(max_level_, directive.limit);
  }
}

LogFilter::LogFilter(LogFilter&&) noexcept = default;
LogFilter& LogFilter::operator=(LogFilter&&) noexcept = default;
LogFilter::~LogFilter() = default;

// The first match from the back decides alone, even when a shorter prefix would allow more. With
// "net=debug,net::http=warn", a debug record for "net::http::client" is refused. Prefixes are
// compared as plain text, so "net" also covers "network".
bool record_enabled(const LogFilter& filter, LogLevel level, std::string_view target) noexcept {
  for (auto it = filter.directives_.rbegin(); it != filter.directives_.rend(); ++it) {
    if (!it->prefix || target.starts_with(*it->prefix)) return passes(level, it->limit);
  }
  // Reached when every directive names a prefix and none fits: "net=debug" silences the target
  // "disk" at all levels, errors included.
  return false;
}

// The pattern may match anywhere in the message. Without one, every message passes.
bool message_matches(const LogFilter& filter, std::string_view message) noexcept {
  return filter.message_pattern_ == nullptr ||
         re2::RE2::PartialMatch(message, *filter.message_pattern_);
}

namespace {

// The pieces of `text` between occurrences of `separator`; empty pieces
// included, so "a//b" has three.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    // Pushed before the test for the end, so even an empty text yields one piece and callers may
    // read the first without checking. The pieces are views into `text`.
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

// The limit named by a level word in any ASCII case; nothing for any other
// text, numbers included.
std::optional<LevelLimit> parse_level_word(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, LevelLimit>, 6> words{{
      {"off", LevelLimit::Off},
      {"error", LevelLimit::Error},
      {"warn", LevelLimit::Warn},
      {"info", LevelLimit::Info},
      {"debug", LevelLimit::Debug},
      {"trace", LevelLimit::Trace},
  }};
  for (const auto& [text, limit] : words) {
    if (equals_ignoring_ascii_case(word, text)) return limit;
  }
  return std::nullopt;
}

// Adds a directive, or gives the one with the same prefix the new limit.
void merge_directive(std::vector<LogDirective>& directives, LogDirective directive) {
  // A missing prefix equals only another missing one, so "info,debug" ends as a single directive
  // at debug.
  auto same = std::ranges::find(directives, directive.prefix, &LogDirective::prefix);
  if (same != directives.end()) {
    same->limit = directive.limit;
  } else {
    directives.push_back(std::move(directive));
  }
}

// Turns one trimmed, non-empty item into a directive; nothing, with a
// warning noted, when it is not one.
std::optional<LogDirective> parse_directive(std::string_view item,
                                            std::vector<std::string>& warnings) {
  const std::vector<std::string_view> parts = split(item, '=');
  if (parts.size() == 1) {
    // A lone word is a level for all targets if it names one; otherwise it is a target prefix let
    // through up to trace, so "3" is a prefix too.
    if (auto limit = parse_level_word(item)) return LogDirective{std::nullopt, *limit};
    return LogDirective{std::string(item), LevelLimit::Trace};
  }
  if (parts.size() == 2) {
    // The prefix keeps blanks before "="; only the item as a whole was trimmed.
    const std::string_view level = text::trim_white_space(parts[1]);
    // "net=" means the same as "net".
    if (level.empty()) return LogDirective{std::string(parts[0]), LevelLimit::Trace};
    if (auto limit = parse_level_word(level)) return LogDirective{std::string(parts[0]), *limit};
    warnings.push_back(fmt::format("invalid logging spec '{}'", level));
    return std::nullopt;
  }
  warnings.push_back(fmt::format("invalid logging spec '{}'", item));
  return std::nullopt;
}

// Returns null for a pattern that does not compile, which message_matches treats as no pattern at
// all.
std::unique_ptr<const re2::RE2> compile_message_pattern(std::string_view pattern,
                                                        std::vector<std::string>& warnings) {
  re2::RE2::Options options;
  // RE2 would otherwise log the error itself; it is reported through `warnings` instead.
  options.set_log_errors(false);
  auto compiled = std::make_unique<const re2::RE2>(pattern, options);
  if (compiled->ok()) return compiled;
  warnings.push_back(fmt::format("invalid regex filter - {}", compiled->error()));
  return nullptr;
}

}  // namespace

ParsedLogFilter parse_log_filter(std::string_view spec) {
  std::vector<std::string> warnings;
  const std::vector<std::string_view> pieces = split(spec, '/');
  // A second slash gives up the whole text, directives included, and the empty list makes the
  // filter pass errors only. A pattern therefore cannot contain a slash.
  if (pieces.size() > 2) {
    warnings.push_back(fmt::format("invalid logging spec '{}' (too many '/'s)", spec));
    return {LogFilter({}, nullptr), std::move(warnings)};
  }

  std::vector<LogDirective> directives;
  for (std::string_view item : split(pieces[0], ',')) {
    item = text::trim_white_space(item);
    // Stray commas, as in "info,,net=debug", are skipped without a warning.
    if (item.empty()) continue;
    if (auto directive = parse_directive(item, warnings)) {
      merge_directive(directives, std::move(*directive));
    }
  }

  std::unique_ptr<const re2::RE2> pattern;
  if (pieces.size() == 2) pattern = compile_message_pattern(pieces[1], warnings);
  return {LogFilter(std::move(directives), std::move(pattern)), std::move(warnings)};
}

// The fallback covers a variable that is unset or not valid UTF-8. One that is set but empty is
// returned as it is and ends in the errors-only filter, not in "info". The view is the one the
// lookup gave, so it lives no longer than that.
std::string_view log_filter_spec(const EnvironmentLookup& environment) {
  const std::optional<std::string_view> value = environment(log_filter_variable);
  if (value && text::is_valid_utf8(*value)) return *value;
  return "info";
}

ParsedLogFilter read_log_filter(const EnvironmentLookup& environment) {
  return parse_log_filter(log_filter_spec(environment));
}

// For "net=loud" the line reads "warning: invalid logging spec 'loud', ignoring it".
void format_filter_warning(std::string& out, std::string_view warning) {
  fmt::format_to(std::back_inserter(out), "warning: {}, ignoring it\n", warning);
}

}  // namespace marblecove::logging
