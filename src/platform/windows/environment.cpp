#include "platform/environment.hpp"

#include <string_view>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

std::optional<std::string> environment_variable(const char* name) {
  // The narrow getenv would give the value in the ANSI code page.
  const std::wstring wide_name = windows::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) return windows::narrow(std::wstring_view(value.data(), length));
    value.resize(length);
  }
}

}  // namespace marblecove::platform
