// Sealed regions and readers that wait for them, through the C++ client,
// against the real daemon on its fixed port.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "client/client.hpp"
#include "e2e/daemon_process.hpp"
#include "support/temp_directory.hpp"

namespace marblecove::testing {
namespace {

using namespace std::chrono_literals;

// Each call opens a new connection, so the reader and deleter threads below work through a Client
// of their own and not the test thread's.
Client connect_or_die() {
  auto client = Client::connect();
  EXPECT_TRUE(client.has_value()) << describe(client.error());
  return std::move(*client);
}

// Every test gets a fresh daemon whose TMPDIR is a scratch directory, so no keys or files carry
// over from one test to the next.
class SealedRegions : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = DaemonProcess::start({{"TMPDIR", tmpdir_.path().string()}});
    ASSERT_TRUE(daemon_);
  }

  // Declared before daemon_ because members are destroyed in reverse order: the daemon handle goes
  // first, then the directory its process was using.
  ScratchDirectory tmpdir_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(SealedRegions, AReaderSeesTheWholeContentWhenItStartsBeforeTheFileTheWriteOrTheSeal) {
  enum class Start { BeforeTheFile, BeforeTheWrite, BeforeTheSeal };
  for (const Start start : {Start::BeforeTheFile, Start::BeforeTheWrite, Start::BeforeTheSeal}) {
    SCOPED_TRACE(static_cast<int>(start));
    Client writer = connect_or_die();
    // Reserving first yields a key before any file exists, which is what lets the BeforeTheFile
    // reader start waiting on it.
    auto reservation = writer.request_path();
    ASSERT_TRUE(reservation.has_value());
    std::string seen;
    // Atomic because the test thread reads it while the reader thread may be setting it.
    std::atomic<bool> returned = false;
    std::optional<std::thread> reader;
    const auto start_reader = [&] {
      reader.emplace([&, key = reservation->key] {
        Client client = connect_or_die();
        auto region = client.open_shared(key, 20s);
        returned = true;
        if (!region) {
          // A failed open lands in seen, so the final comparison prints the reason in place of the
          // content.
          seen = "error: " + describe(region.error());
          return;
        }
        EXPECT_TRUE(region->sealed());
        seen.assign(reinterpret_cast<const char*>(region->bytes().data()), region->size());
      });
      std::this_thread::sleep_for(100ms);  // well into its wait
    };
    if (start == Start::BeforeTheFile) start_reader();
    auto region = writer.create_shared(*reservation, 8192);
    ASSERT_TRUE(region.has_value()) << describe(region.error());
    if (start == Start::BeforeTheWrite) start_reader();
    // The two halves, 4096 + 4096 = 8192 bytes, are written with a pause between them, so a reader
    // that woke at the first write would miss the 'b' half.
    std::memset(region->bytes().data(), 'a', 4096);
    std::this_thread::sleep_for(50ms);
    std::memset(region->bytes().data() + 4096, 'b', 4096);
    if (start == Start::BeforeTheSeal) start_reader();
    // Gives a reader that wrongly ignores the missing seal time to return and set the flag checked
    // next.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "returned before the seal: " << seen;
    ASSERT_TRUE(region->seal().has_value());
    reader->join();
    EXPECT_EQ(seen, std::string(4096, 'a') + std::string(4096, 'b'));
    struct stat status {};
    ASSERT_EQ(::stat(region->path().c_str(), &status), 0);
    // Sealing leaves the file readable by its owner and writable by nobody; the mask drops the
    // file type bits from st_mode.
    EXPECT_EQ(status.st_mode & 0777, 0400u);
  }
}

TEST_F(SealedRegions, AWaitRunsOutOrEndsWithTheKey) {
  Client client = connect_or_die();
  auto reserved = client.request_path();
  ASSERT_TRUE(reserved.has_value());
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = client.open_shared(reserved->key, 300ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(timed_out.error().kind, ClientError::Kind::NotReady);
  EXPECT_NE(timed_out.error().reason.find(reserved->key), std::string::npos);
  EXPECT_NE(timed_out.error().reason.find(reserved->path.string()), std::string::npos);
  // Only the start of the figure is matched, since the measured wait varies; a reported wait of
  // one second or more would fail.
  EXPECT_NE(timed_out.error().reason.find("did not appear within 0."), std::string::npos)
      << timed_out.error().reason;

  auto unsealed = client.create_shared(16);
  ASSERT_TRUE(unsealed.has_value());
  // Here the file exists, so a zero timeout must report the missing seal and not a missing file.
  auto not_sealed = client.open_shared(unsealed->key(), 0ms);
  ASSERT_FALSE(not_sealed.has_value());
  EXPECT_NE(not_sealed.error().reason.find("was not sealed"), std::string::npos);

  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file);
    auto reservation = client.request_path();
    ASSERT_TRUE(reservation.has_value());
    if (with_file) {
      ASSERT_TRUE(client.create_shared(*reservation, 16).has_value());
    }
    std::thread deleter([key = reservation->key] {
      // The delay lets open_shared begin waiting first. Its 20s limit is far longer, so KeyDeleted
      // shows that the deletion ended the wait.
      std::this_thread::sleep_for(200ms);
      Client other = connect_or_die();
      EXPECT_TRUE(other.delete_key(key).has_value());
    });
    auto deleted = client.open_shared(reservation->key, 20s);
    // Joined before the assertions, because a failing ASSERT returns at once and destroying a
    // joinable std::thread terminates the process.
    deleter.join();
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().kind, ClientError::Kind::KeyDeleted) << describe(deleted.error());
  }
}

TEST_F(SealedRegions, OnlyTheWriterSealsAndASealedFileIsStillDeleted) {
  Client client = connect_or_die();
  auto region = client.create_shared(16);
  ASSERT_TRUE(region.has_value());
  ASSERT_TRUE(region->seal().has_value());
  // Sealing again through the same writer must succeed, not report an error.
  ASSERT_TRUE(region->seal().has_value());
  auto reader = client.open_shared(region->key());
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->seal().error().kind, ClientError::Kind::CannotSeal);
  EXPECT_TRUE(client.delete_key(region->key()).has_value());
  // Mode 0400 does not prevent this: on POSIX, unlinking needs write permission on the directory,
  // not on the file.
  EXPECT_FALSE(std::filesystem::exists(region->path()));
  auto kept = client.create_shared(16);
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(kept->seal().has_value());
  // The key of kept is never deleted, so its file has to go during shutdown. Waiting for the exit
  // comes before the check, as the file may still exist until then.
  daemon_->interrupt();
  EXPECT_EQ(daemon_->wait_for_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(kept->path()));
}

}  // namespace
}  // namespace marblecove::testing
