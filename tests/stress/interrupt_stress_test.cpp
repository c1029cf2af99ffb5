// Scenario 6: Ctrl+C with many recorded files, and Ctrl+C under load.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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

TEST(Stress, CtrlCDeletesTenThousandRecordedFiles) {
  constexpr std::size_t count = 10'000;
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
  const std::optional<int> status = daemon->wait_for_exit(60s);
  const double elapsed = seconds_since(interrupted);
  const std::size_t left = files_in(files.path());

  EXPECT_EQ(status, 0);
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(has_sanitizer_report(daemon->standard_error()));
  report_figure("6a Ctrl+C with 10,000 recorded files",
                fmt::format("exit status {}, {} of {} files left, {:.3f} s from SIGINT to exit",
                            status ? std::to_string(*status) : "none", left, count, elapsed));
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
