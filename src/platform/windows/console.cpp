#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/console_pieces.hpp"
#include "platform/environment.hpp"
#include "platform/thread_exit.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

// The writer in progress (one at a time, the caller serialises), so that
// another thread can cancel its write. The cancellation is made under the
// same lock that the writer takes to leave, so its handle is still open.
std::mutex writer_lock;
HANDLE writer = nullptr;
std::atomic<bool> cut_short{false};

// A handle on the calling thread that other threads can use, made once per
// thread and closed when it ends.
struct OwnThreadHandle {
  OwnThreadHandle() {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &handle,
                      0, FALSE, DUPLICATE_SAME_ACCESS);
  }
  OwnThreadHandle(const OwnThreadHandle&) = delete;
  OwnThreadHandle& operator=(const OwnThreadHandle&) = delete;
  ~OwnThreadHandle() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  HANDLE handle = nullptr;
};

// Marks the calling thread as the writer while it lives.
class WriterMark {
 public:
  WriterMark() {
    const HANDLE self = thread_owned<OwnThreadHandle>().handle;
    std::lock_guard lock(writer_lock);
    writer = self;
  }
  WriterMark(const WriterMark&) = delete;
  WriterMark& operator=(const WriterMark&) = delete;
  ~WriterMark() {
    std::lock_guard lock(writer_lock);
    writer = nullptr;
  }
};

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
    if (cut_short.load(std::memory_order_acquire)) return false;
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
    if (cut_short.load(std::memory_order_acquire)) return false;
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
  if (cut_short.load(std::memory_order_acquire)) return false;
  const WriterMark mark;
  return write_to(stderr_handle(), bytes);
}

bool write_stderr_coloured(std::string_view bytes) {
  if (cut_short.load(std::memory_order_acquire)) return false;
  const WriterMark mark;
  const HANDLE handle = stderr_handle();
  if (virtual_terminal_on() || !attribute_mode_allowed()) return write_to(handle, bytes);
  const std::optional<WORD> initial = initial_attributes(handle);
  if (!initial) return write_to(handle, bytes);
  return write_with_attributes(handle, bytes, *initial);
}

bool cut_short_stderr_writes() {
  cut_short.store(true, std::memory_order_release);
  // A cancellation made just before the writer enters its write finds
  // nothing to cancel: it is made again until the writer leaves. (Wine 8
  // cannot cancel a write that waits on a Unix pipe; the writer then stays.)
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    {
      std::lock_guard lock(writer_lock);
      if (writer == nullptr) return true;
      ::CancelSynchronousIo(writer);
    }
    if (std::chrono::steady_clock::now() > give_up_at) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t stderr_queued_bytes() noexcept {
  // A pipe's write end cannot be asked what waits in it, nor a console:
  // a stall is then judged by the writes that start and end alone.
  return 0;
}

bool write_stderr_if_ready(std::string_view bytes) {
  // Only a file is known to take a write without waiting.
  const HANDLE handle = stderr_handle();
  if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
  DWORD written = 0;
  return ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
         written == bytes.size();
}

void use_binary_standard_output() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

void use_binary_standard_input() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

}  // namespace marblecove::platform
