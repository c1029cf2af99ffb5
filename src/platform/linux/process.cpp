#include "platform/process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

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
}

void exit_immediately(int status) {
  ::_exit(status);
}

}  // namespace marblecove::platform
