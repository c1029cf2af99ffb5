#include "platform/terminal_streams.hpp"

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

bool stdout_on_stderr_terminal() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

}  // namespace marblecove::platform
