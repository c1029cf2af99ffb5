#pragma once

#include <string_view>

namespace marblecove::stress {

// Prints one scenario's figure on standard output and, when the variable
// MARBLECOVE_STRESS_FIGURES names a file, appends it there as one line, so
// that `make stress` can show every figure together at the end.
void report_figure(std::string_view scenario, std::string_view figure);

}  // namespace marblecove::stress
