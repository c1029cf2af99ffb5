#include "platform/process.hpp"

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/interrupt.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {

void prepare_process() {
  // Windows has no descriptor limit to raise, and a write to a closed pipe
  // fails rather than ending the process. What is left is Ctrl+C: from here
  // on one is recorded until the daemon waits for it.
  hold_interrupts();
}

unsigned logical_processor_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void exit_immediately(int status) {
  ::ExitProcess(static_cast<UINT>(status));
}

void wait_for_process_end() {
  for (;;) ::Sleep(INFINITE);
}

std::string_view native_help_switch() {
  return "/?";
}

std::string_view stopping_help() {
  return "stopping: Ctrl+C or Ctrl+Break in its console deletes every recorded\n"
         "          file, then exits with status 0; the Shutdown command exits at\n"
         "          once and leaves the files in place\n";
}

std::string_view documentation_pointer() {
  return "More in WINDOWS.txt, README.md and docs\\ beside the program.\n";
}

}  // namespace marblecove::platform
