#pragma once

#include <string_view>

namespace marblecove::tools {

// The exit status of a command line that was refused: nothing was done.
inline constexpr int exit_usage = 2;

// Tells on standard error, in one line, why a command line was refused and
// where the full usage is: "{program}: {complaint}; see '{program} --help'".
// The usage text itself goes to standard output on --help only, so that the
// complaint is the line the user sees.
void report_usage_error(std::string_view program, std::string_view complaint);

}  // namespace marblecove::tools
