#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

namespace marblecove::platform {

// Loops because getrandom may return fewer bytes than asked for; after an error, the front of the
// span may already be filled.
std::expected<void, OsError> fill_random_bytes(std::span<std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError{errno});
    }
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace marblecove::platform
