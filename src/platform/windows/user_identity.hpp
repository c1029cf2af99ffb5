#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform::windows {

// The user SID of a process's token, in a buffer of its own (TOKEN_USER).
class TokenUser {
 public:
  // The user of `process` (opened with at least
  // PROCESS_QUERY_LIMITED_INFORMATION).
  static std::expected<TokenUser, OsError> of_process(HANDLE process);

  PSID sid() const;

 private:
  std::vector<std::byte> buffer_;
};

// The user this process runs as; the first call reads the token, later calls
// share that answer (the user of a running process does not change). An
// empty optional-like result (nullptr) when the token cannot be read.
PSID own_user_sid();

// "DOMAIN\name (S-1-5-21-...)" for a message, or the SID alone when the
// account has no name here.
std::string describe_sid(PSID sid);

}  // namespace marblecove::platform::windows
