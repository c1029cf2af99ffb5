#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_directory.hpp"

namespace marblecove::testing {

// The real daemon binary, started by a test on the fixed port. The test
// process has a network namespace of its own where it may, and checks in any
// case that the listener it waits for belongs to the daemon it started. Tests
// that use it also hold the ctest lock on the port, so only one runs at a
// time when the namespace is not available.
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
  // daemon in its own process, so that pid() stays the daemon's. A
  // `standard_error_path` (a FIFO, say) takes standard error in place of the
  // file; standard_error() is empty then.
  static std::unique_ptr<DaemonProcess> start(const Environment& environment = {},
                                              bool wait_until_listening = true,
                                              const std::vector<std::string>& launcher = {},
                                              const std::string& standard_error_path = {});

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
  // Waits until standard error holds `text`, waking as soon as the daemon
  // writes; false when it does not within `limit`.
  bool wait_for_standard_error(std::string_view text,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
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

// True when the process `pid` itself holds the socket that listens on
// 127.0.0.1:`port` (its inode is among the process's descriptors), so that a
// test never takes another program's listener for the daemon it started.
bool daemon_listens(pid_t pid, std::uint16_t port);

// True when this test process runs in a network namespace of its own, which
// it enters before main() when it may (as root, or in a user namespace of its
// own as any other user): then nothing else on the
// machine can listen on, or connect to, its loopback ports.
bool runs_in_private_network();

// What holds 127.0.0.1:`port`, for a person: "process 1234 (marblecoved)",
// or the owner's uid when the process is not for this user to see.
std::string port_holder(std::uint16_t port);

// Waits until nothing holds 127.0.0.1:`port`.
bool wait_until_port_free(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace marblecove::testing
