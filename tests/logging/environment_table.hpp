#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "logging/environment.hpp"

namespace marblecove::logging_test {

// A fixed environment for tests: the variables listed are set, all others unset.
using EnvironmentTable = std::map<std::string, std::string, std::less<>>;

// A lookup into `table`, which must outlive it.
inline logging::EnvironmentLookup lookup_in(const EnvironmentTable& table) {
  return [&table](const char* name) -> std::optional<std::string_view> {
    auto found = table.find(std::string_view(name));
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace marblecove::logging_test
