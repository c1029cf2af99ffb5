#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_directory.hpp"

namespace marblecove::testing {

// The real daemon binary, started by a test on the fixed port. Tests that use
// it hold the ctest lock on the port, so only one runs at a time.
class DaemonProcess {
 public:
  static constexpr std::uint16_t port = 56789;

  // Environment changes for the child: a value sets the variable, nothing
  // removes it. MARBLECOVE_LOG and MARBLECOVE_LOG_STYLE are removed unless
  // given, so that the caller's own settings do not leak in.
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Starts the daemon with standard error in a file. With
  // `wait_until_listening`, first waits until the port is free and then until
  // the daemon listens on it, failing the calling test (and returning
  // nothing) when that does not happen in time; without, starts at once.
  // A `launcher` (e.g. {"prlimit", "--nofile=64:64"}) is run in place of the
  // daemon with the daemon's path as its last argument; it must exec the
  // daemon in its own process, so that pid() stays the daemon's.
  static std::unique_ptr<DaemonProcess> start(const Environment& environment = {},
                                              bool wait_until_listening = true,
                                              const std::vector<std::string>& launcher = {});

  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;
  // Kills the daemon if it still runs; only this process, by its pid.
  ~DaemonProcess();

  pid_t pid() const { return pid_; }
  void interrupt();  // what the operator's Ctrl+C delivers
  // The exit status; nothing when the daemon did not exit in time or died
  // from a signal.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string standard_error() const;
  // Standard error split into lines, without their newlines.
  std::vector<std::string> log_lines() const;

 private:
  DaemonProcess() = default;

  ScratchDirectory scratch_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits until the daemon's port is free, then listens on it, as another
// program would; returns the listening descriptor (-1 on failure). Sets the
// address-reuse option as the daemon does, so that connections of earlier
// tests in TIME_WAIT do not matter.
int listen_on_daemon_port();

// True when something listens on 127.0.0.1:`port`.
bool is_listening(std::uint16_t port);

// Waits until nothing holds 127.0.0.1:`port`.
bool wait_until_port_free(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace marblecove::testing
