#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/console_pieces.hpp"
#include "platform/environment.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

HANDLE stderr_handle() {
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// The pipe's name, as the object manager knows it, or nothing.
std::optional<std::wstring> pipe_name(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return std::nullopt;
  constexpr DWORD buffer_size = sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t);
  alignas(FILE_NAME_INFO) unsigned char buffer[buffer_size];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (::GetFileInformationByHandleEx(handle, FileNameInfo, info, buffer_size) == 0) {
    return std::nullopt;
  }
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

bool write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// A console shows text given as UTF-16 whatever its code page.
bool write_console(HANDLE handle, std::string_view bytes) {
  const std::wstring wide = windows::widen(bytes);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
    if (::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) == 0 || written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

bool write_to(HANDLE handle, std::string_view bytes) {
  return is_console(handle) ? write_console(handle, bytes) : write_bytes(handle, bytes);
}

bool switch_on_virtual_terminal(HANDLE handle) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Switched on again before each line: another program sharing the console
// may have switched it off.
bool virtual_terminal_on() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = stderr_handle();
  if (!switch_on_virtual_terminal(out)) return false;
  return err == out || switch_on_virtual_terminal(err);
}

// Consoles where colour is set through console calls instead of sequences.
bool attribute_mode_allowed() {
  const std::optional<std::string> term = environment_variable("TERM");
  return !term || *term == "dumb" || *term == "cygwin";
}

// The attributes standard error's console had when the first coloured line
// was written; each coloured piece is followed by them again.
std::optional<WORD> initial_attributes(HANDLE handle) {
  static const std::optional<WORD> initial = [&]() -> std::optional<WORD> {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(handle, &info) == 0) return std::nullopt;
    return info.wAttributes;
  }();
  return initial;
}

bool write_with_attributes(HANDLE handle, std::string_view bytes, WORD initial) {
  bool written = true;
  for (const ConsolePiece& piece : console_pieces(bytes, initial)) {
    if (piece.attributes != initial) ::SetConsoleTextAttribute(handle, piece.attributes);
    written = write_to(handle, piece.text) && written;
    if (piece.attributes != initial) ::SetConsoleTextAttribute(handle, initial);
  }
  return written;
}

}  // namespace

bool stderr_is_terminal() {
  const HANDLE handle = stderr_handle();
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (is_console(handle)) return true;
  const std::optional<std::wstring> name = pipe_name(handle);
  return name && is_terminal_pipe_name(*name);
}

bool write_stderr(std::string_view bytes) {
  return write_to(stderr_handle(), bytes);
}

bool write_stderr_coloured(std::string_view bytes) {
  const HANDLE handle = stderr_handle();
  if (virtual_terminal_on() || !attribute_mode_allowed()) return write_to(handle, bytes);
  const std::optional<WORD> initial = initial_attributes(handle);
  if (!initial) return write_to(handle, bytes);
  return write_with_attributes(handle, bytes, *initial);
}

void use_binary_standard_output() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

void use_binary_standard_input() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

}  // namespace marblecove::platform
