#include "logging/environment.hpp"

#include <deque>
#include <mutex>
#include <string>

#include "platform/environment.hpp"

namespace marblecove::logging {

std::optional<std::string_view> process_environment(const char* name) {
  // Values are copied out of the environment (converted to UTF-8 where the
  // system keeps it otherwise) and kept for the life of the process; the
  // logger reads a handful of names once, at set-up.
  static std::mutex lock;
  static std::deque<std::string> values;
  std::optional<std::string> value = platform::environment_variable(name);
  if (!value) return std::nullopt;
  std::lock_guard held(lock);
  return values.emplace_back(std::move(*value));
}

}  // namespace marblecove::logging
