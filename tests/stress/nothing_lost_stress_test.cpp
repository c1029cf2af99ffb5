// Scenario 5: nothing is lost when many clients reserve, use and delete
// files at once.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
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

// Written by a single client thread and read by the test only after the join. Reservations move
// here once their fate is settled.
struct ClientLedger {
  std::vector<Reservation> kept;
  std::vector<Reservation> deleted;
  std::size_t wrong_replies = 0;
};

// Holds up to eight reservations at a time and picks at random what to do
// next: reserve, create the file, look up, delete, or keep one for good.
// Every reply is checked exactly.
ClientLedger run_client(unsigned seed, std::chrono::steady_clock::time_point deadline) {
  ClientLedger ledger;
  // A fixed seed repeats the same sequence of random numbers, though timing still decides how many
  // of them are used before the deadline.
  std::mt19937 random(seed);
  auto client = connect_to_daemon();
  if (!client) {
    ++ledger.wrong_replies;
    return ledger;
  }
  struct Open {
    Reservation reservation;
    bool created = false;
  };
  std::vector<Open> open;
  while (std::chrono::steady_clock::now() < deadline) {
    const unsigned choice = random() % 10;
    // With nothing open, the only possible step is to reserve. At eight open, choices 0 to 2 fall
    // through to creating a file instead: choice 2 reserves when three are open but writes a file
    // when eight are.
    if (open.empty() || (choice < 3 && open.size() < 8)) {
      auto reservation = parse_reservation(client->request(request_path_line).value_or(""));
      if (!reservation) {
        ++ledger.wrong_replies;
        // Leaves without the closing cleanup; the wrong reply just counted already fails the test.
        return ledger;
      }
      open.push_back({std::move(*reservation)});
      continue;
    }
    const std::size_t index = random() % open.size();
    Open& item = open[index];
    if (choice < 5) {
      // The temporary stream closes at the end of this statement, so the file is written before
      // the next request goes out. Picking the same item again just rewrites it.
      std::ofstream(item.reservation.path) << "data";
      item.created = true;
    } else if (choice < 7) {
      if (client->request(get_path_line(item.reservation.key)) !=
          path_reply(item.reservation.path)) {
        ++ledger.wrong_replies;
      }
    } else if (choice < 9 || !item.created) {
      // Reached by choices 7 and 8, and by 9 when the file was never created. Keeping therefore
      // happens only on a 9 with a created file, which lets the test expect a file for every kept
      // reservation.
      if (client->request(delete_line(item.reservation.key)) != deleted_reply) {
        ++ledger.wrong_replies;
      }
      // Recorded even after a wrong reply, so the file check still covers it. The move comes after
      // the key's last use and before the erase, which ends the life of what the reference points
      // to.
      ledger.deleted.push_back(std::move(item.reservation));
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      ledger.kept.push_back(std::move(item.reservation));
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
  // What is still open at the end is deleted, so only deliberate keeps stay.
  for (Open& item : open) {
    if (client->request(delete_line(item.reservation.key)) != deleted_reply) {
      ++ledger.wrong_replies;
    }
    ledger.deleted.push_back(std::move(item.reservation));
  }
  return ledger;
}

TEST(Stress, ConcurrentReservationsAndDeletionsLoseNothing) {
  constexpr unsigned clients = 50;
  constexpr auto duration = 10s;
  testing::ScratchDirectory files;
  // The scratch directory is declared before the daemon, so it is destroyed after it and exists
  // for as long as the daemon runs.
  auto daemon = DaemonProcess::start({{"TMPDIR", files.path().string()}});
  ASSERT_TRUE(daemon);

  std::vector<ClientLedger> ledgers(clients);
  std::vector<std::thread> threads;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (unsigned i = 0; i < clients; ++i) {
    // Seeds 1000 to 1049 give each client its own sequence, and each thread assigns only its own
    // ledger.
    threads.emplace_back([&, i] { ledgers[i] = run_client(1000 + i, deadline); });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> kept_keys;
  std::size_t deleted = 0;
  std::size_t wrong = 0;
  std::size_t deleted_files_left = 0;
  std::size_t kept_files_missing = 0;
  for (const ClientLedger& ledger : ledgers) {
    wrong += ledger.wrong_replies;
    deleted += ledger.deleted.size();
    for (const Reservation& r : ledger.deleted)
      deleted_files_left += std::filesystem::exists(r.path);
    for (const Reservation& r : ledger.kept) {
      kept_keys.insert(r.key);
      // The negated check adds 1 for each absent file.
      kept_files_missing += !std::filesystem::exists(r.path);
    }
  }
  // Asked after the join, when no client is changing the records any more, so the list can be
  // compared with the ledgers.
  const auto listed = list_recorded_keys();
  ASSERT_TRUE(listed);
  const std::set<std::string> recorded(listed->begin(), listed->end());

  EXPECT_EQ(wrong, 0u);
  // Set equality catches both directions: a kept key that vanished and a deleted key that is still
  // recorded.
  EXPECT_EQ(recorded, kept_keys);
  // The set drops repeats, so three listed keys with one repeated would give sizes 3 and 2.
  EXPECT_EQ(listed->size(), recorded.size()) << "a key is listed twice";
  EXPECT_EQ(deleted_files_left, 0u);
  EXPECT_EQ(kept_files_missing, 0u);
  report_figure(
      "5 nothing lost under concurrency",
      fmt::format("50 clients for 10 s: {} deleted, {} kept; ListKeys lists {} keys, "
                  "equal to the kept ones: {}; {} deleted files left, {} kept files "
                  "missing, {} wrong replies",
                  deleted, kept_keys.size(), listed->size(), recorded == kept_keys ? "yes" : "no",
                  deleted_files_left, kept_files_missing, wrong));
}

}  // namespace
}  // namespace marblecove::stress
