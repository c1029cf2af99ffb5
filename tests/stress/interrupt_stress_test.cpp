// Scenario 6: Ctrl+C with many recorded files, and Ctrl+C under load.

#include <fmt/format.h>
#include <gtest/gtest.h>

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

TEST(Stress, CtrlCUnderLoadExitsCleanly) {
  constexpr int clients = 50;
  testing::ScratchDirectory files;
  auto daemon = DaemonProcess::start({{"TMPDIR", files.path().string()}});
  ASSERT_TRUE(daemon);

  std::atomic<bool> stop = false;
  std::atomic<std::size_t> answered = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      auto client = connect_to_daemon();
      if (!client) return;
      const std::string_view line = i % 2 == 0 ? ping_line : request_path_line;
      while (!stop && client->request(line)) ++answered;
    });
  }
  std::this_thread::sleep_for(1s);
  const std::size_t answered_before = answered;
  const auto interrupted = std::chrono::steady_clock::now();
  daemon->interrupt();
  const std::optional<int> status = daemon->wait_for_exit(10s);
  const double elapsed = seconds_since(interrupted);
  stop = true;
  for (auto& thread : threads) thread.join();
  const std::size_t left = files_in(files.path());

  EXPECT_EQ(status, 0);
  EXPECT_GT(answered_before, 0u);
  EXPECT_FALSE(has_sanitizer_report(daemon->standard_error())) << daemon->standard_error();
  report_figure(
      "6b Ctrl+C under load",
      fmt::format("50 clients, {} commands answered in the second before; exit status "
                  "{} {:.3f} s after SIGINT; {} reserved files left (never created)",
                  answered_before, status ? std::to_string(*status) : "none", elapsed, left));
}

}  // namespace
}  // namespace marblecove::stress
