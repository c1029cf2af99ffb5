#pragma once

#include <optional>
#include <string_view>

#include "logging/environment.hpp"

namespace marblecove::logging {

// Whether lines are coloured: always, never, or decided from the
// environment and from where standard error leads.
enum class StyleMode { Auto, Always, Never };

// The name of the style variable.
inline constexpr const char* log_style_variable = "MARBLECOVE_LOG_STYLE";

// "always" gives Always and "never" gives Never, compared exactly (no
// trimming, case-sensitive); any other value and an unset variable give Auto,
// without a warning.
StyleMode parse_style_mode(std::optional<std::string_view> value) noexcept;

// Resolves the mode into colour on (true) or off. Auto takes the first rule
// that applies: NO_COLOR non-empty: off; CLICOLOR_FORCE non-empty: on;
// CLICOLOR exactly "0": off; standard error not a terminal: off; TERM unset
// or not "dumb": on; TERM "dumb": on only when CLICOLOR is set (to anything
// but "0") or CI is set (even empty).
bool colour_enabled(StyleMode mode, const EnvironmentLookup& environment, bool stderr_is_terminal);

}  // namespace marblecove::logging
