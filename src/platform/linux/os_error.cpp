#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

namespace marblecove::platform {

namespace {

// strerror_r has two forms; glibc with _GNU_SOURCE (which g++ defines) gives
// the one that returns the message, possibly not in `buffer`.
[[maybe_unused]] std::string_view message_from(char* result, char*) {
  return result;
}
[[maybe_unused]] std::string_view message_from(int result, char* buffer) {
  return result == 0 ? std::string_view(buffer) : std::string_view("Unknown error");
}

}  // namespace

// errno is the system's number on Linux: both tables are strerror's.
std::string describe(OsError error) {
  char buffer[256] = {};
  std::string_view message = message_from(strerror_r(error.code, buffer, sizeof buffer), buffer);
  while (!message.empty() && std::strchr(" \t\r\n", message.back()) != nullptr) {
    message.remove_suffix(1);
  }
  return fmt::format("{} (os error {})", message, error.code);
}

}  // namespace marblecove::platform
