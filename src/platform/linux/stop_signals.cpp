#include "platform/stop_signals.hpp"

#include <atomic>
#include <csignal>

namespace marblecove::platform {

namespace {

std::atomic<int> first_stop{0};
std::atomic<bool> caught{false};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void record_stop(int signal) {
  int none = 0;
  first_stop.compare_exchange_strong(none, signal);
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = record_stop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read waiting on a pipe or a terminal returns EINTR.
  action.sa_flags = 0;
  for (const int signal : stop_signals) {
    // A signal ignored when the program started stays ignored: the caller
    // meant it so (nohup for SIGHUP, a shell's background job for SIGINT).
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  caught = true;
}

bool catching_stop_signals() {
  return caught.load();
}

int stop_signal() {
  return first_stop.load();
}

std::string stop_status_rule(std::string_view what, std::string_view undone) {
  std::string rule("128+N ");
  return rule.append(what).append(" stopped by signal N (").append(undone).append(")");
}

std::string_view stop_signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace marblecove::platform
