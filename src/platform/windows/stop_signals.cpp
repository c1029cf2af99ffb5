#include "platform/stop_signals.hpp"

#include <atomic>
#include <mutex>

#include "platform/windows/win32.hpp"

namespace marblecove::platform {

namespace {

constexpr int ctrl_c = 2;           // SIGINT's number
constexpr int console_closing = 1;  // SIGHUP's number

std::atomic<int> first_stop{0};
std::atomic<bool> caught{false};

// Runs on a thread of the console's own. Returning TRUE for Ctrl+C keeps the
// process alive; for a closing console the process ends as soon as the
// handler returns, so it waits for the main thread to finish (the system
// ends the process after a few seconds in any case).
BOOL WINAPI record_stop(DWORD event) {
  int signal = 0;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) signal = ctrl_c;
  if (event == CTRL_CLOSE_EVENT) signal = console_closing;
  if (signal == 0) return FALSE;
  int none = 0;
  first_stop.compare_exchange_strong(none, signal);
  if (signal == console_closing) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void catch_stop_signals() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(record_stop, TRUE); });
  caught = true;
}

bool catching_stop_signals() {
  return caught.load();
}

int stop_signal() {
  return first_stop.load();
}

std::string stop_status_rule(std::string_view what, std::string_view undone) {
  std::string rule("130 ");
  return rule.append(what)
      .append(" stopped by Ctrl+C or Ctrl+Break, 129 by the closing of its\nconsole (")
      .append(undone)
      .append(")");
}

std::string_view stop_signal_name(int signal) {
  return signal == console_closing ? "the closing of the console" : "Ctrl+C";
}

}  // namespace marblecove::platform
