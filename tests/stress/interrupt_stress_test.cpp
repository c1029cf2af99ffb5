// Scenario 6: Ctrl+C with many recorded files, and Ctrl+C under load.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.hpp"
#include "stress/figures.hpp"
#include "stress/stress_support.hpp"
#include "support/temp_directory.hpp"

namespace marblecove::stress {
namespace {

using testing::DaemonProcess;
using namespace std::chrono_literals;

std::size_t files_in(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    count += entry.path().filename().string().starts_with("marblecove_");
  }
  return count;
}

bool has_sanitizer_report(const std::string& standard_error) {
  return standard_error.find("Sanitizer") != std::string::npos ||
         standard_error.find("runtime error") != std::string::npos;
}

// The "Cleaning up" lines of a daemon's standard error.
std::size_t cleaning_up_lines(const std::string& standard_error) {
  constexpr std::string_view marker = "] Cleaning up: ";
  std::size_t count = 0;
  for (std::size_t at = standard_error.find(marker); at != std::string::npos;
       at = standard_error.find(marker, at + marker.size())) {
    ++count;
  }
  return count;
}

constexpr std::string_view dropped_warning = "log lines were dropped";

// Ctrl+C with many files recorded (each created by the client that reserved
// it) and standard error on a regular file, which takes every line at once:
// every file is deleted, and every "Cleaning up" line is written, however
// long the clean-up takes (beyond the 3 s that standard error may stall).
class CtrlCWithRecordedFiles : public ::testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Counts, CtrlCWithRecordedFiles, ::testing::Values(10'000, 400'000),
                         [](const auto& info) { return std::to_string(info.param); });

TEST_P(CtrlCWithRecordedFiles, DeletesEveryFileAndLogsEachOne) {
  const std::size_t count = GetParam();
  testing::ScratchDirectory files;
  auto daemon = DaemonProcess::start({{"TMPDIR", files.path().string()}});
  ASSERT_TRUE(daemon);
  auto client = connect_to_daemon();
  ASSERT_TRUE(client);
  // Pipelined in batches, each file created as soon as its name comes back.
  constexpr std::size_t batch = 500;
  std::string requests;
  for (std::size_t i = 0; i < batch; ++i) requests += request_path_line;
  for (std::size_t done = 0; done < count; done += batch) {
    client->send(requests);
    for (std::size_t i = 0; i < batch; ++i) {
      const auto reservation = parse_reservation(client->read_line().value_or(""));
      ASSERT_TRUE(reservation);
      std::ofstream(reservation->path) << "x";
    }
  }
  ASSERT_EQ(files_in(files.path()), count);

  const auto interrupted = std::chrono::steady_clock::now();
  daemon->interrupt();
  const std::optional<int> status = daemon->wait_for_exit(120s);
  const double elapsed = seconds_since(interrupted);
  const std::size_t left = files_in(files.path());
  const std::string standard_error = daemon->standard_error();
  const std::size_t logged = cleaning_up_lines(standard_error);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(logged, count);
  EXPECT_EQ(standard_error.find(dropped_warning), std::string::npos);
  EXPECT_FALSE(has_sanitizer_report(standard_error));
  report_figure(
      fmt::format("6a Ctrl+C with {} recorded files, standard error a file", count),
      fmt::format("exit status {}, {} of {} files left, {} \"Cleaning up\" lines, "
                  "{:.3f} s from SIGINT to exit",
                  status ? std::to_string(*status) : "none", left, count, logged, elapsed));
}

// Standard error a FIFO of one page whose reader takes one line a second,
// one byte at a time: a reader that keeps reading, however slowly. The
// clean-up's lines do not fit in the FIFO, so its writes wait for the
// reader far longer than the 3 s that standard error may stall; as the
// reader never stops taking bytes, every line must reach it.
TEST(Stress, CtrlCWithAReaderOfOneLineASecondWritesEveryLine) {
  constexpr std::size_t count = 40;
  testing::ScratchDirectory scratch;
  const std::filesystem::path files = scratch.path() / "files";
  std::filesystem::create_directory(files);
  const std::string fifo = (scratch.path() / "stderr.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);

  // Reads as fast as it can until `slow`, then one line a second, until the
  // daemon's end of the FIFO closes.
  std::atomic<bool> slow = false;
  std::atomic<bool> drained = false;
  std::string received;
  std::thread reading([&] {
    std::string line;
    for (;;) {
      pollfd ready{reader, POLLIN, 0};
      ::poll(&ready, 1, 100);
      char byte = 0;
      const ssize_t got = ::read(reader, &byte, 1);
      if (got == 0) return;  // the daemon has gone
      if (got < 0) {
        drained = true;
        continue;
      }
      drained = false;
      line += byte;
      if (byte != '\n') continue;
      received += line;
      line.clear();
      if (slow) std::this_thread::sleep_for(1s);
    }
  });

  auto daemon = DaemonProcess::start({{"TMPDIR", files.string()}}, true, {}, fifo);
  ASSERT_TRUE(daemon);
  {
    auto client = connect_to_daemon();
    ASSERT_TRUE(client);
    for (std::size_t i = 0; i < count; ++i) {
      const auto reservation = parse_reservation(client->request(request_path_line).value_or(""));
      ASSERT_TRUE(reservation);
      std::ofstream(reservation->path) << "x";
    }
  }
  while (!drained) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  slow = true;

  const auto interrupted = std::chrono::steady_clock::now();
  daemon->interrupt();
  const std::optional<int> status = daemon->wait_for_exit(240s);
  const double elapsed = seconds_since(interrupted);
  reading.join();
  ::close(reader);

  const std::size_t logged = cleaning_up_lines(received);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(files_in(files), 0u);
  EXPECT_EQ(logged, count);
  EXPECT_EQ(received.find(dropped_warning), std::string::npos) << received;
  EXPECT_GT(elapsed, 10.0) << "the reader never held the clean-up up: the case proves nothing";
  report_figure("6e Ctrl+C with a reader of one line a second",
                fmt::format("exit status {}, {} of {} \"Cleaning up\" lines read, {:.1f} s from "
                            "SIGINT to exit",
                            status ? std::to_string(*status) : "none", logged, count, elapsed));
}

// Ctrl+C while clients keep connecting and closing (the accept loop is busy
// with new connections at the moment the signal arrives) and others keep
// their connections busy: every trial must clean up every recorded file,
// log the Ctrl+C line and exit with status 0. A Ctrl+C that an accept
// completing at the same moment swallows leaves the daemon serving.
TEST(Stress, CtrlCUnderLoadDeletesEveryFile) {
  constexpr int trials = 30;
  constexpr std::size_t files_per_trial = 100;
  constexpr int connecting_threads = 4;
  constexpr int busy_clients = 4;
  std::size_t lost = 0;
  std::size_t files_left = 0;
  std::size_t connections = 0;
  double slowest = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    testing::ScratchDirectory files;
    auto daemon = DaemonProcess::start({{"TMPDIR", files.path().string()}});
    ASSERT_TRUE(daemon);
    {
      auto client = connect_to_daemon();
      ASSERT_TRUE(client);
      for (std::size_t i = 0; i < files_per_trial; ++i) {
        const auto reservation = parse_reservation(client->request(request_path_line).value_or(""));
        ASSERT_TRUE(reservation);
        std::ofstream(reservation->path) << "x";
      }
    }
    ASSERT_EQ(files_in(files.path()), files_per_trial);

    std::atomic<bool> stop = false;
    std::atomic<std::size_t> connected = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < connecting_threads; ++i) {
      threads.emplace_back([&] {
        while (!stop) {
          if (connect_to_daemon()) ++connected;
        }
      });
    }
    for (int i = 0; i < busy_clients; ++i) {
      threads.emplace_back([&] {
        auto client = connect_to_daemon();
        while (client && !stop && client->request(ping_line)) {
        }
      });
    }
    while (connected < 100) std::this_thread::sleep_for(1ms);
    const auto interrupted = std::chrono::steady_clock::now();
    daemon->interrupt();
    const std::optional<int> status = daemon->wait_for_exit(10s);
    slowest = std::max(slowest, seconds_since(interrupted));
    stop = true;
    for (auto& thread : threads) thread.join();
    connections += connected;

    const std::string standard_error = daemon->standard_error();
    const std::size_t left = files_in(files.path());
    lost += status != 0;
    files_left += left;
    EXPECT_EQ(status, 0) << "the Ctrl+C was lost or the daemon died";
    EXPECT_NE(standard_error.find("Ctrl+C received, cleaning up shared memory files and "
                                  "shutting down."),
              std::string::npos);
    EXPECT_EQ(left, 0u);
    EXPECT_FALSE(has_sanitizer_report(standard_error)) << standard_error;
    if (::testing::Test::HasFailure()) break;
  }
  report_figure("6b Ctrl+C under load",
                fmt::format("{} trials, {} connections made and closed around the Ctrl+C, {} "
                            "files each: {} trials without a clean exit, {} files left; at most "
                            "{:.3f} s from SIGINT to exit",
                            trials, connections, files_per_trial, lost, files_left, slowest));
}

// The keys named by the "Cleaning up" lines of a daemon's standard error.
std::set<std::string> cleaned_up_keys(const std::vector<std::string>& log_lines) {
  constexpr std::string_view marker = "Cleaning up: ";
  constexpr std::string_view prefix = "marblecove_";
  std::set<std::string> keys;
  for (const std::string& line : log_lines) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t name = line.find(prefix, at);
    if (name != std::string::npos) keys.insert(line.substr(name + prefix.size(), 36));
  }
  return keys;
}

// What one client of the scenario below received: every reservation, and
// how many of them came in its last answered burst.
struct ReservingClient {
  std::vector<Reservation> reserved;
  std::size_t last_burst = 0;
};

// Clients keep reserving in pipelined bursts, creating each file as its name
// comes back, when Ctrl+C comes. Every key any client received must be in a
// "Cleaning up" line, and every file created before its client sent another
// burst that was answered must be gone: that burst was carried out before
// the clean-up, so the file existed when the clean-up looked. (A file the
// client creates after the clean-up ran stays; no daemon can prevent that,
// so the last burst's files are only counted.)
TEST(Stress, CtrlCWhileClientsReserveCleansUpEveryAnsweredReservation) {
  constexpr int trials = 10;
  constexpr int clients = 8;
  constexpr std::size_t burst = 8;
  std::string burst_lines;
  for (std::size_t i = 0; i < burst; ++i) burst_lines += request_path_line;
  std::size_t answered = 0;
  std::size_t not_cleaned = 0;
  std::size_t left_behind = 0;
  std::size_t created_late = 0;
  int trials_run = 0;
  for (int trial = 0; trial < trials; ++trial) {
    ++trials_run;
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    testing::ScratchDirectory files;
    auto daemon = DaemonProcess::start({{"TMPDIR", files.path().string()}});
    ASSERT_TRUE(daemon);
    std::vector<ReservingClient> received(clients);
    std::atomic<std::size_t> total = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, mine = &received[i]] {
        auto client = connect_to_daemon();
        while (client && client->send(burst_lines)) {
          std::size_t in_burst = 0;
          for (; in_burst < burst; ++in_burst) {
            const auto reservation = parse_reservation(client->read_line().value_or(""));
            if (!reservation) break;
            std::ofstream(reservation->path) << "x";
            mine->reserved.push_back(*reservation);
            ++total;
          }
          if (in_burst > 0) mine->last_burst = in_burst;
          if (in_burst < burst) break;
        }
      });
    }
    for (int waited = 0; total < 1000 && waited < 10'000; ++waited) {
      std::this_thread::sleep_for(1ms);
    }
    daemon->interrupt();
    const std::optional<int> status = daemon->wait_for_exit(30s);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(status, 0);

    // A trial in which no reservation was answered would prove nothing.
    EXPECT_GT(total.load(), 0u);
    const std::set<std::string> cleaned = cleaned_up_keys(daemon->log_lines());
    for (const ReservingClient& client : received) {
      const std::size_t settled = client.reserved.size() - client.last_burst;
      for (std::size_t i = 0; i < client.reserved.size(); ++i) {
        const Reservation& reservation = client.reserved[i];
        ++answered;
        not_cleaned += !cleaned.contains(reservation.key);
        const bool exists = std::filesystem::exists(reservation.path);
        if (i < settled) {
          left_behind += exists;
        } else {
          created_late += exists;
        }
      }
    }
    EXPECT_EQ(not_cleaned, 0u);
    EXPECT_EQ(left_behind, 0u);
    if (::testing::Test::HasFailure()) break;
  }
  report_figure(
      "6d Ctrl+C while clients reserve",
      fmt::format("{} trials, {} clients in bursts of {}: {} reservations answered, {} "
                  "not in a Cleaning up line, {} files left that existed before the "
                  "clean-up, {} created after it",
                  trials_run, clients, burst, answered, not_cleaned, left_behind, created_late));
}

// Ctrl+C sent the moment the banner invites it, over many trials: never a
// death by signal, always the clean-up and status 0.
TEST(Stress, CtrlCOnTheBannerAlwaysCleansUp) {
  constexpr int trials = 300;
  int clean = 0;
  for (int trial = 0; trial < trials; ++trial) {
    auto daemon = DaemonProcess::start({}, /*wait_until_listening=*/false);
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->wait_for_standard_error("Press Ctrl+C to shut down."));
    daemon->interrupt();
    const std::optional<int> status = daemon->wait_for_exit(10s);
    const bool logged = daemon->standard_error().find("Ctrl+C received") != std::string::npos;
    clean += status == 0 && logged;
  }
  EXPECT_EQ(clean, trials);
  report_figure("6c Ctrl+C on the banner",
                fmt::format("{}/{} trials cleaned up and exited with status 0", clean, trials));
}

}  // namespace
}  // namespace marblecove::stress
