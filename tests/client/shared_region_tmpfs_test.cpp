// Shared regions on a tmpfs of the test's own, mounted with the options a
// case needs: what a mapping allocates, and the size of its pages. Each case
// runs this test binary again, filtered to itself, inside a private mount
// namespace (unshare -m, root) where the tmpfs covers a scratch directory;
// the inner run finds the directory in MARBLECOVE_TEST_TMPFS and does the
// work against an in-process server whose files go there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "client/client.hpp"
#include "service/in_process_server.hpp"
#include "support/temp_directory.hpp"
#include "tools/run_program.hpp"

namespace marblecove {
namespace {

constexpr const char* tmpfs_variable = "MARBLECOVE_TEST_TMPFS";

// The tmpfs directory when this is the inner run, else nothing.
std::optional<std::filesystem::path> inner_tmpfs() {
  const char* directory = std::getenv(tmpfs_variable);
  if (directory == nullptr) return std::nullopt;
  return std::filesystem::path(directory);
}

bool can_make_mount_namespace() {
  return testing::run_program("/usr/bin/unshare", {"-m", "true"}).status == 0;
}

// Runs the current test again in a mount namespace of its own where a tmpfs
// mounted with `options` covers `directory`; its run must pass (and have run).
void run_on_tmpfs(const std::filesystem::path& directory,
                                 const std::string& options) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  const testing::ProgramRun run = testing::run_program(
      "/usr/bin/unshare",
      {"-m", "--propagation", "private", "sh", "-c",
       R"(mount -t tmpfs -o "$1" marblecove-test "$0" && )" + std::string(tmpfs_variable) +
           R"(="$0" exec "$2" --gtest_filter="$3")",
       directory.string(), options, std::filesystem::read_symlink("/proc/self/exe").string(),
       filter});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("[  PASSED  ] 1 test.")) << run.out << run.err;
}

// The server and a client, the server's files in `directory`.
struct ServerOn {
  explicit ServerOn(const std::filesystem::path& directory) : tmpdir(directory.string()) {}

  Client connect() {
    auto client = Client::connect("127.0.0.1", server.port());
    if (!client) throw std::runtime_error(describe(client.error()));
    return std::move(*client);
  }

  testing::TmpdirOverride tmpdir;
  testing::InProcessServer server;
};

// ShmemPmdMapped of the mapping that starts at `address`, in KiB: how much
// of it this process maps in 2 MiB pages. -1 when no such mapping is found.
long pmd_mapped_kib(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start == reinterpret_cast<std::uintptr_t>(address);
    } else if (inside && line.starts_with("ShmemPmdMapped:")) {
      return std::stol(line.substr(std::strlen("ShmemPmdMapped:")));
    }
  }
  return -1;
}

// A sparse file recorded under a key: opening it, read-only or for writing,
// must not allocate its holes. On a tmpfs populating a shared mapping did,
// a page for every hole, and the space stayed with the file; here the file
// is four times the size of the file system.
TEST(SharedRegionsOnTmpfs, OpeningASparseFileAllocatesNothing) {
  constexpr std::size_t size = std::size_t{64} << 20;
  if (const auto directory = inner_tmpfs()) {
    ServerOn on(*directory);
    Client client = on.connect();
    for (const SharedAccess access : {SharedAccess::ReadOnly, SharedAccess::ReadWrite}) {
      SCOPED_TRACE(access == SharedAccess::ReadOnly ? "read-only" : "read-write");
      const auto reservation = client.request_path();
      ASSERT_TRUE(reservation) << describe(reservation.error());
      { std::ofstream(reservation->path).flush(); }
      std::filesystem::resize_file(reservation->path, size);
      const auto opened = client.open_shared(reservation->key, access);
      ASSERT_TRUE(opened) << describe(opened.error());
      EXPECT_EQ(opened->size(), size);
      struct stat status {};
      ASSERT_EQ(::stat(reservation->path.c_str(), &status), 0);
      EXPECT_EQ(status.st_blocks, 0) << "blocks allocated by the open";
    }
    return;
  }
  if (!can_make_mount_namespace()) GTEST_SKIP() << "needs a mount namespace (root)";
  const testing::ScratchDirectory directory;
  run_on_tmpfs(directory.path(), "size=16m");
}

// Bytes in use on the file system that holds `directory`.
std::uint64_t used_bytes(const std::filesystem::path& directory) {
  struct statvfs facts {};
  if (::statvfs(directory.c_str(), &facts) != 0) return 0;
  return static_cast<std::uint64_t>(facts.f_blocks - facts.f_bfree) * facts.f_frsize;
}

// A region larger than the file system fails before any page is allocated:
// populating first filled the whole tmpfs, and every other writer there met
// a full file system, until the reservation failed and the file went. A
// watcher samples the use of the tmpfs throughout the call.
TEST(SharedRegionsOnTmpfs, ARegionThatCannotFitFailsWithoutFillingTheFileSystem) {
  constexpr std::size_t size = std::size_t{2} << 30;
  if (const auto directory = inner_tmpfs()) {
    ServerOn on(*directory);
    Client client = on.connect();
    std::atomic<bool> done = false;
    std::atomic<std::uint64_t> most_used = 0;
    std::thread watcher([&] {
      while (!done) {
        most_used = std::max(most_used.load(), used_bytes(*directory));
        std::this_thread::yield();
      }
    });
    const auto made = client.create_shared(size);
    done = true;
    watcher.join();
    ASSERT_FALSE(made) << "a region larger than the file system";
    EXPECT_EQ(made.error().kind, ClientError::Kind::CannotCreate) << describe(made.error());
    EXPECT_LT(most_used.load(), std::uint64_t{4} << 20) << "bytes in use during the call";
    const auto keys = client.list_keys();
    ASSERT_TRUE(keys) << describe(keys.error());
    EXPECT_THAT(*keys, ::testing::IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(*directory));
    return;
  }
  if (!can_make_mount_namespace()) GTEST_SKIP() << "needs a mount namespace (root)";
  for (const std::string options : {"size=512m", "size=512m,huge=advise"}) {
    SCOPED_TRACE(options);
    const testing::ScratchDirectory directory;
    run_on_tmpfs(directory.path(), options);
  }
}

// A region of 2 MiB or more is mapped in 2 MiB pages, by its writer and its
// reader, where the tmpfs has them: unasked with huge=within_size, and with
// huge=advise because the clients ask. Filling 1 GiB of 4 KiB pages costs
// 262,144 faults; of 2 MiB pages, 512.
TEST(SharedRegionsOnTmpfs, RegionsOfTwoMebibytesOrMoreAreMappedInHugePages) {
  constexpr std::size_t size = std::size_t{8} << 20;
  if (const auto directory = inner_tmpfs()) {
    ServerOn on(*directory);
    Client client = on.connect();
    auto made = client.create_shared(size);
    ASSERT_TRUE(made) << describe(made.error());
    EXPECT_EQ(pmd_mapped_kib(made->bytes().data()), static_cast<long>(size / 1024));
    std::memset(made->bytes().data(), 1, size);
    const auto read = client.open_shared(made->key());
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(pmd_mapped_kib(read->bytes().data()), static_cast<long>(size / 1024));
    EXPECT_EQ(read->bytes()[size - 1], std::byte{1});
    return;
  }
  if (!can_make_mount_namespace()) GTEST_SKIP() << "needs a mount namespace (root)";
  for (const std::string options : {"huge=advise", "huge=within_size"}) {
    SCOPED_TRACE(options);
    const testing::ScratchDirectory directory;
    run_on_tmpfs(directory.path(), "size=64m," + options);
  }
}

}  // namespace
}  // namespace marblecove
