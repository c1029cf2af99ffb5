#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <string_view>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

std::string describe_os_error(int code) {
  wchar_t buffer[512];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer,
                                        static_cast<DWORD>(std::size(buffer)), nullptr);
  // A number the system table has no text for (wine knows none for 10048,
  // for one) is described as an unknown error, as on Linux.
  std::string message = length == 0 ? std::string("Unknown error")
                                    : windows::narrow(std::wstring_view(buffer, length));
  while (!message.empty() &&
         std::string_view(" \t\r\n").find(message.back()) != std::string_view::npos) {
    message.pop_back();
  }
  return fmt::format("{} (os error {})", message, code);
}

}  // namespace marblecove::platform
