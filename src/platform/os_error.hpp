#pragma once

#include <string>

namespace marblecove::platform {

// An operating-system failure, by its error number (errno on Linux).
struct OsError {
  int code = 0;
};

// The system's message for the error number, trailing white space removed,
// followed by " (os error {code})", e.g. "No such file or directory (os error 2)".
// Safe to call from any thread.
std::string describe_os_error(int code);

inline std::string describe(OsError error) {
  return describe_os_error(error.code);
}

}  // namespace marblecove::platform
