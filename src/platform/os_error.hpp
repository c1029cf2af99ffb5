#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace marblecove::platform {

// An operating-system failure: an error number and the table it belongs to.
// Windows keeps two tables in which one number means different things: the
// system's own (GetLastError, WSAGetLastError; 28 is "The printer is out of
// paper") and the C library's errno (28 is ENOSPC). A number therefore never
// travels without its table. On Linux errno is the system's number and the
// two tables are one.
struct OsError {
  enum class Table : std::uint8_t { System, CLibrary };

  int code = 0;
  Table table = Table::System;

  // A number of the system's own table (errno on Linux).
  static constexpr OsError system(int code) noexcept { return {code, Table::System}; }
  // An errno value of the C library (stdio, std::thread, ENOMEM of our own).
  static constexpr OsError c_library(int code) noexcept { return {code, Table::CLibrary}; }
};

// The failure that a std::error_code names: generic_category() holds errno
// values (the C++ library's own failures, std::thread's among them); every
// other category is taken as the system's table (system_category(), Asio's
// system errors).
inline OsError os_error_of(const std::error_code& code) noexcept {
  return code.category() == std::generic_category() ? OsError::c_library(code.value())
                                                    : OsError::system(code.value());
}

// The text of the number in its table, trailing white space removed,
// followed by " (os error {code})", e.g. "No such file or directory (os
// error 2)". A number without a text is "Unknown error (os error {code})".
// Safe to call from any thread.
std::string describe(OsError error);

// describe() of a number of the system's own table.
inline std::string describe_os_error(int code) {
  return describe(OsError::system(code));
}

inline std::string describe(const std::error_code& code) {
  return describe(os_error_of(code));
}

}  // namespace marblecove::platform
