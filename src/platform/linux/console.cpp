#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace marblecove::platform {

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool write_stderr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool write_stderr_coloured(std::string_view bytes) {
  return write_stderr(bytes);
}

void use_binary_standard_output() {}

void use_binary_standard_input() {}

}  // namespace marblecove::platform
