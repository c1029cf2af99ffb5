// How the daemon process ends: Ctrl+C at awkward moments, running out of
// descriptors, and the back trace of the error report.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "support/test_client.hpp"

namespace marblecove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr std::string_view banner = "Press Ctrl+C to shut down.";
constexpr std::string_view ctrl_c_line =
    "Ctrl+C received, cleaning up shared memory files and shutting down.";

// How a run of the daemon ended: its exit status, or the signal that killed it.
struct Ending {
  std::optional<int> status;
  int signal = 0;
};

// Like DaemonProcess::wait_for_exit, but tells a death by signal apart.
Ending wait_for_ending(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
      return {std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
    }
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(2ms);
  }
}

// Root may always make a network namespace; any other user where the
// kernel allows unprivileged user namespaces, which a child tries first.
TEST(DaemonEnding, TestsRunInAPrivateNetworkWhenPermitted) {
  if (::geteuid() != 0) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "this kernel gives ordinary users no user namespace";
    }
  }
  EXPECT_TRUE(runs_in_private_network());
}

// Where no namespace can be made, the tests skip naming what holds the port:
// the name must be the holder's, here this process listening as another
// program would.
TEST(DaemonEnding, APortHolderIsNamedByItsProcess) {
  const int listener = listen_on_daemon_port();
  ASSERT_GE(listener, 0);
  std::ifstream comm_file("/proc/self/comm");
  std::string comm;
  std::getline(comm_file, comm);
  EXPECT_EQ(port_holder(DaemonProcess::port),
            "process " + std::to_string(::getpid()) + " (" + comm + ")");
  ::close(listener);
}

// The banner invites Ctrl+C: from the moment it is written, Ctrl+C must lead
// to the clean-up, never kill the process.
TEST(DaemonEnding, CtrlCRightAfterTheBannerCleansUp) {
  constexpr int trials = 60;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    auto daemon = DaemonProcess::start({}, /*wait_until_listening=*/false);
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->wait_for_standard_error(banner));
    daemon->interrupt();
    const Ending ending = wait_for_ending(daemon->pid(), 10s);
    ASSERT_EQ(ending.signal, 0) << "killed by a signal";
    ASSERT_EQ(ending.status, 0);
    ASSERT_THAT(daemon->standard_error(), HasSubstr(ctrl_c_line));
  }
}

// Ctrl+C pressed again and again: the first starts the clean-up, the others
// land during it and while the worker threads are joined, and none of them
// may kill the process.
TEST(DaemonEnding, RepeatedCtrlCNeverKillsTheProcess) {
  constexpr int trials = 20;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    auto daemon = DaemonProcess::start();
    ASSERT_TRUE(daemon);
    const pid_t pid = daemon->pid();
    // A burst of a fixed length: kill() succeeds on a zombie too, so it
    // cannot tell when the process is gone.
    for (int i = 0; i < 400; ++i) {
      if (::kill(pid, SIGINT) != 0) break;
      std::this_thread::sleep_for(50us);
    }
    const Ending ending = wait_for_ending(pid, 10s);
    ASSERT_EQ(ending.signal, 0) << "killed by a signal";
    ASSERT_EQ(ending.status, 0);
  }
}

// Clients connect and close in a loop while Ctrl+C arrives: the accept that
// completes together with the Ctrl+C must not swallow it.
TEST(DaemonEnding, CtrlCDuringAConnectionStormIsNeverLost) {
  constexpr int trials = 10;
  constexpr int connecting_threads = 4;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    auto daemon = DaemonProcess::start();
    ASSERT_TRUE(daemon);
    std::atomic<bool> stop = false;
    std::atomic<int> connections = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < connecting_threads; ++i) {
      threads.emplace_back([&] {
        while (!stop) {
          if (TestClient::connect(DaemonProcess::port)) ++connections;
        }
      });
    }
    while (connections < 200) std::this_thread::sleep_for(1ms);
    daemon->interrupt();
    const Ending ending = wait_for_ending(daemon->pid(), 10s);
    stop = true;
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(ending.status, 0) << "the Ctrl+C was lost: the daemon kept serving";
    ASSERT_THAT(daemon->standard_error(), HasSubstr(ctrl_c_line));
  }
}

// The path in a RequestPath reply (paths here have no escapes); empty for
// any other line.
std::string reserved_path(std::string_view reply) {
  constexpr std::string_view field = "\"path\":\"";
  const std::size_t start = reply.find(field);
  if (start == std::string_view::npos) return {};
  const std::size_t end = reply.find('"', start + field.size());
  return std::string(reply.substr(start + field.size(), end - start - field.size()));
}

// Standard error a FIFO that is open for reading but never read, as a
// stalled journal or a pager left in the background.
class NeverReadStandardError {
 public:
  NeverReadStandardError() {
    files_ = scratch_.path() / "files";
    std::filesystem::create_directory(files_);
    fifo_ = (scratch_.path() / "stderr.fifo").string();
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("open fifo");
  }
  NeverReadStandardError(const NeverReadStandardError&) = delete;
  NeverReadStandardError& operator=(const NeverReadStandardError&) = delete;
  ~NeverReadStandardError() { ::close(reader_); }

  const std::filesystem::path& files() const { return files_; }
  const std::string& fifo() const { return fifo_; }
  int queued() const {
    int count = 0;
    ::ioctl(reader_, FIONREAD, &count);
    return count;
  }
  // Reads what the FIFO holds now, so that the daemon is not held up yet.
  void drain() const {
    char buffer[65536];
    while (::read(reader_, buffer, sizeof buffer) > 0) {
    }
  }

 private:
  ScratchDirectory scratch_;
  std::filesystem::path files_;
  std::string fifo_;
  int reader_ = -1;
};

// How many of `paths` still exist.
std::size_t files_left(const std::vector<std::string>& paths) {
  std::size_t left = 0;
  for (const std::string& path : paths) left += std::filesystem::exists(path);
  return left;
}

// How standard error's writer is held up: by a full FIFO alone, which the
// signal that cuts a write short releases; and with that signal blocked in
// the daemon from the start (inherited through exec), which stands for a
// write no signal ends (a hard-mounted network file, a stalled file-system
// server): the worker stuck there must not keep the clean-up or the exit
// waiting.
struct HeldUpWriter {
  const char* name;
  std::vector<std::string> launcher;
};

void PrintTo(const HeldUpWriter& writer, std::ostream* out) {
  *out << writer.name;
}

class DaemonEndingHeldUp : public ::testing::TestWithParam<HeldUpWriter> {};

INSTANTIATE_TEST_SUITE_P(Writers, DaemonEndingHeldUp,
                         ::testing::Values(HeldUpWriter{"Interruptible", {}},
                                           HeldUpWriter{"BeyondTheSignal",
                                                        {"env", "--block-signal=URG"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The daemon serves until the FIFO is full and every worker waits in its
// log write. Ctrl+C must still delete every file that was answered and end
// with status 0, within standard error's stall limit (3 s) and a margin.
TEST_P(DaemonEndingHeldUp, CtrlCCleansUpWhileNobodyReadsStandardError) {
  const NeverReadStandardError standard_error;
  auto daemon = DaemonProcess::start({{"TMPDIR", standard_error.files().string()}}, true,
                                     GetParam().launcher, standard_error.fifo());
  ASSERT_TRUE(daemon);

  constexpr int clients = 8;
  std::mutex answered_lock;
  std::vector<std::string> answered;
  std::atomic<long> replies = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      auto client = TestClient::connect(DaemonProcess::port);
      constexpr std::string_view burst =
          "{\"action\":\"RequestPath\"}\n{\"action\":\"RequestPath\"}\n";
      while (client && client->send(burst)) {
        for (int reply = 0; reply < 2; ++reply) {
          const std::optional<std::string> line = client->read_line();
          const std::string path = reserved_path(line.value_or(""));
          if (path.empty()) return;  // no reply in time, or the daemon has gone
          std::ofstream(path) << "x";
          std::lock_guard lock(answered_lock);
          answered.push_back(path);
          ++replies;
        }
      }
    });
  }
  // Stuck: the FIFO is full and no reply has come for a while.
  for (long seen = -1; seen != replies.load();) {
    seen = replies.load();
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GT(standard_error.queued(), 32 * 1024) << "standard error never filled up";

  const auto interrupted = std::chrono::steady_clock::now();
  daemon->interrupt();
  const Ending ending = wait_for_ending(daemon->pid(), 10s);
  const auto took = std::chrono::steady_clock::now() - interrupted;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(ending.signal, 0);
  ASSERT_EQ(ending.status, 0) << "the clean-up waited for a reader of standard error";
  EXPECT_LT(took, 6s);
  EXPECT_GT(answered.size(), 0u);
  EXPECT_EQ(files_left(answered), 0u) << "of " << answered.size() << " answered files";
}

// The clean-up's own lines overflow a standard error that nobody reads, and
// no signal can cut its write short: the thread that cleans up is held for
// good, with no worker in a write. The files must be deleted all the same
// and the process must end with status 0.
TEST(DaemonEnding, CtrlCCleansUpWhenTheCleanUpsOwnWriteIsHeldForGood) {
  const NeverReadStandardError standard_error;
  auto daemon = DaemonProcess::start({{"TMPDIR", standard_error.files().string()}}, true,
                                     {"env", "--block-signal=URG"}, standard_error.fifo());
  ASSERT_TRUE(daemon);
  auto client = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(client);
  // More "Cleaning up" lines than the FIFO holds (64 KiB).
  constexpr std::size_t recorded = 1000;
  std::vector<std::string> created;
  for (std::size_t i = 0; i < recorded; ++i) {
    const std::string path =
        reserved_path(client->request("{\"action\":\"RequestPath\"}\n").value_or(""));
    ASSERT_FALSE(path.empty());
    std::ofstream(path) << "x";
    created.push_back(path);
    standard_error.drain();
  }
  standard_error.drain();
  ASSERT_EQ(standard_error.queued(), 0);

  daemon->interrupt();
  const Ending ending = wait_for_ending(daemon->pid(), 15s);
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.status, 0) << "the clean-up stayed in its write";
  EXPECT_GT(standard_error.queued(), 60 * 1024) << "the clean-up's lines never filled the FIFO";
  EXPECT_EQ(files_left(created), 0u) << "of " << recorded << " recorded files";
}

// A Shutdown whose log line cannot be written (nobody reads standard error)
// has not ended the process when the operator presses Ctrl+C: from then on
// the Ctrl+C owns the end. The clean-up deletes every recorded file, the
// Shutdown's connection closes without a reply, and the exit status is 0;
// the Shutdown, let go when standard error is given up, must not end the
// process under the clean-up.
TEST(DaemonEnding, CtrlCAfterAShutdownHeldUpInItsLogWriteStillCleansUp) {
  const NeverReadStandardError standard_error;
  auto daemon = DaemonProcess::start({{"TMPDIR", standard_error.files().string()}}, true, {},
                                     standard_error.fifo());
  ASSERT_TRUE(daemon);
  // Connected first: a connection accepted once standard error is full
  // would wait for its "Accepted" line and never read its Shutdown.
  auto shutting_down = TestClient::connect(DaemonProcess::port);
  auto filling = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(shutting_down && filling);

  constexpr std::size_t recorded = 100;
  std::vector<std::string> created;
  for (std::size_t i = 0; i < recorded; ++i) {
    const std::string path =
        reserved_path(filling->request("{\"action\":\"RequestPath\"}\n").value_or(""));
    ASSERT_FALSE(path.empty());
    std::ofstream(path) << "x";
    created.push_back(path);
    standard_error.drain();
  }
  // Reservations without files until standard error is full and their
  // replies stop: every "Reserved path" line from here waits.
  std::thread filler([&] {
    while (filling->send("{\"action\":\"RequestPath\"}\n") && filling->read_line()) {
    }
  });
  for (int previous = -1; previous != standard_error.queued();) {
    previous = standard_error.queued();
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_GT(standard_error.queued(), 32 * 1024) << "standard error never filled up";

  ASSERT_TRUE(shutting_down->send("{\"action\":\"Shutdown\"}\n"));
  std::this_thread::sleep_for(500ms);
  ASSERT_FALSE(wait_for_ending(daemon->pid(), 0ms).status)
      << "the Shutdown ended the process although its line could not be written";

  daemon->interrupt();
  const Ending ending = wait_for_ending(daemon->pid(), 15s);
  filler.join();
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(files_left(created), 0u) << "of " << recorded << " recorded files";
  EXPECT_FALSE(shutting_down->read_line()) << "the Shutdown's connection got a reply";
}

// Out of descriptors at every step of start-up and serving: each run ends in
// one of the daemon's own ways with the system's description of the failure,
// never by a signal or an uncaught exception. (Below 4 descriptors the
// dynamic loader itself cannot start the program.)
TEST(DaemonEnding, EveryDescriptorLimitEndsInOneOfTheDaemonsOwnWays) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes need descriptors of their own (the vptr check
  // opens a pipe to probe memory): under a tight limit they report faults
  // of their own making.
  GTEST_SKIP() << "not meaningful in a sanitized build";
#endif
  // One line each, ending in the system's description of the failure.
  const auto runtime_report =
      ::testing::MatchesRegex("Failed building the Runtime: [^\n]+ \\(os error [0-9]+\\)\n");
  const auto error_report = ::testing::MatchesRegex("Error: [^\n]+ \\(os error [0-9]+\\)\n");
  for (int limit = 4; limit <= 14; ++limit) {
    SCOPED_TRACE(::testing::Message() << "--nofile=" << limit);
    auto daemon = DaemonProcess::start(
        {}, /*wait_until_listening=*/false,
        {"prlimit", "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit)});
    ASSERT_TRUE(daemon);
    Ending ending = wait_for_ending(daemon->pid(), 2s);
    if (!ending.status && ending.signal == 0) {
      // Still serving: Ctrl+C ends it.
      daemon->interrupt();
      ending = wait_for_ending(daemon->pid(), 10s);
    }
    const std::string standard_error = daemon->standard_error();
    ASSERT_EQ(ending.signal, 0) << standard_error;
    ASSERT_TRUE(ending.status) << standard_error;
    EXPECT_THAT(standard_error, Not(HasSubstr("terminate called")));
    switch (*ending.status) {
      case 0:
        EXPECT_THAT(standard_error, HasSubstr(ctrl_c_line));
        break;
      case 1:
        EXPECT_THAT(standard_error, error_report);
        break;
      case 101:
        EXPECT_THAT(standard_error, runtime_report);
        break;
      default:
        ADD_FAILURE() << "exit status " << *ending.status << ": " << standard_error;
    }
  }
}

TEST(DaemonEnding, BacktraceFollowsTheErrorWhenSwitchedOn) {
  const int listener = listen_on_daemon_port();
  ASSERT_GE(listener, 0);
  auto daemon = DaemonProcess::start({{"MARBLECOVE_BACKTRACE", "1"}}, false);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(daemon->wait_for_exit(), 1);
  ::close(listener);
  const std::string report = daemon->standard_error();
  EXPECT_THAT(report, ::testing::StartsWith("Error: Address already in use (os error 98)\n"
                                            "\nStack backtrace:\n"));
  // The frames name the daemon's own functions.
  EXPECT_THAT(report, ::testing::ContainsRegex("\n +[0-9]+: [^\n]*marblecove::"));
}

TEST(DaemonEnding, NoBacktraceUnlessTheSwitchIsOne) {
  for (const char* value : {"0", "", "yes"}) {
    const int listener = listen_on_daemon_port();
    ASSERT_GE(listener, 0);
    auto daemon = DaemonProcess::start({{"MARBLECOVE_BACKTRACE", value}}, false);
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->wait_for_exit(), 1);
    ::close(listener);
    EXPECT_EQ(daemon->standard_error(), "Error: Address already in use (os error 98)\n") << value;
  }
}

}  // namespace
}  // namespace marblecove::testing
