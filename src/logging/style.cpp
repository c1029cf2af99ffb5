/*
 * Settles whether lines are coloured: a forced mode decides alone, and only Auto consults the
 * environment and the terminal.
 */
#include "logging/style.hpp"

namespace marblecove::logging {

StyleMode parse_style_mode(std::optional<std::string_view> value) noexcept {
  // An empty optional equals no string, so an unset variable falls through to Auto.
  if (value == "always") return StyleMode::Always;
  if (value == "never") return StyleMode::Never;
  return StyleMode::Auto;
}

bool colour_enabled(StyleMode mode, const EnvironmentLookup& environment, bool stderr_is_terminal) {
  if (mode != StyleMode::Auto) return mode == StyleMode::Always;

  auto non_empty = [&](const char* name) {
    const std::optional<std::string_view> value = environment(name);
    return value && !value->empty();
  };
  const std::optional<std::string_view> clicolor = environment("CLICOLOR");

  if (non_empty("NO_COLOR")) return false;
  if (non_empty("CLICOLOR_FORCE")) return true;
  if (clicolor == "0") return false;
  if (!stderr_is_terminal) return false;
  // An unset TERM also differs from "dumb", so it turns colour on here.
  if (environment("TERM") != "dumb") return true;
  return clicolor.has_value() || environment("CI").has_value();
}

}  // namespace marblecove::logging
