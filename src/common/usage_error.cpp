#include "common/usage_error.hpp"

#include <cstdio>
#include <string>

namespace marblecove::tools {

void report_usage_error(std::string_view program, std::string_view complaint) {
  std::string line(program);
  line.append(": ").append(complaint).append("; see '").append(program).append(" --help'\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace marblecove::tools
