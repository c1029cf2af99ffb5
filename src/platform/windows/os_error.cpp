#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

// The system message table's text, or "Unknown error" for a number it has
// no text for (wine knows none for 10048, for one).
std::string system_text(int code) {
  wchar_t buffer[512];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer,
                                        static_cast<DWORD>(std::size(buffer)), nullptr);
  return length == 0 ? std::string("Unknown error")
                     : windows::narrow(std::wstring_view(buffer, length));
}

// The C library's text for an errno value; the run time's own table gives
// "Unknown error" for a number it does not know.
std::string c_library_text(int code) {
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, code) != 0) return "Unknown error";
  return buffer;
}

}  // namespace

std::string describe(OsError error) {
  std::string message = error.table == OsError::Table::CLibrary ? c_library_text(error.code)
                                                                : system_text(error.code);
  while (!message.empty() &&
         std::string_view(" \t\r\n").find(message.back()) != std::string_view::npos) {
    message.pop_back();
  }
  return fmt::format("{} (os error {})", message, error.code);
}

}  // namespace marblecove::platform
