#pragma once

// The Windows headers in the order Winsock needs (winsock2.h before
// windows.h), without the rarely used parts or the min/max macros.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>  // after windows.h, whose types it uses
// clang-format on

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace marblecove::platform::windows {

// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// UTF-16 of UTF-8 text; a malformed byte becomes U+FFFD.
inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The HANDLE that a file carries as an integer (NativeFile).
inline HANDLE file_handle(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);
}

// The calling thread's last error, in the system's table.
inline OsError last_system_error() {
  return OsError::system(static_cast<int>(::GetLastError()));
}

}  // namespace marblecove::platform::windows
