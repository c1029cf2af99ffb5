#include "platform/process.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "platform/interrupt.hpp"

namespace marblecove::platform {

void prepare_process() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Sockets are written with MSG_NOSIGNAL already; this covers standard
  // error, whose failed writes are dropped like any other failed log line.
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread started from here on inherits this; the thread that waits
  // for Ctrl+C lets it in while it waits.
  hold_interrupts();
}

unsigned logical_processor_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void exit_immediately(int status) {
  ::_exit(status);
}

void wait_for_process_end() {
  for (;;) ::pause();
}

std::string_view native_help_switch() {
  return {};
}

std::string_view stopping_help() {
  return "stopping: Ctrl+C (SIGINT, which `systemctl --user stop marblecoved`\n"
         "          sends) deletes every recorded file, then exits with status 0;\n"
         "          the Shutdown command exits at once and leaves the files in place\n";
}

std::string_view documentation_pointer() {
  return "More in marblecoved(8) and the README (/usr/share/doc/marblecove/,\n"
         "or README.md beside the program).\n";
}

}  // namespace marblecove::platform
