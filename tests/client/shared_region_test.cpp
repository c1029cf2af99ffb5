// Shared regions against the in-process server: the mapping, and what is
// refused at the path. A full file system is tested through the CLI
// (tests/e2e/shared_tools_e2e_test.cpp), on a small tmpfs of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "client/client.hpp"
#include "service/in_process_server.hpp"
#include "support/temp_directory.hpp"

namespace marblecove {
namespace {

using ::testing::IsEmpty;

// The view borrows the mapped bytes without copying them, so it is valid only while the region
// stays mapped.
std::string_view text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Nothing checks the bounds: `offset` plus the length of `what` must fit in `bytes`. No
// terminating zero is written, so "hi" changes exactly two bytes.
void write(std::span<std::byte> bytes, std::string_view what, std::size_t offset = 0) {
  std::memcpy(bytes.data() + offset, what.data(), what.size());
}

// The client against an in-process server whose files go to a scratch directory.
class SharedRegions : public ::testing::Test {
 protected:
  SharedRegions() : client_(connect()) {}

  Client connect() {
    auto client = Client::connect("127.0.0.1", server_.port());
    // An ASSERT needs a function that returns void, so a failed connection throws instead;
    // GoogleTest reports an exception from a fixture's constructor as a failure of the test.
    if (!client) throw std::runtime_error(describe(client.error()));
    return std::move(*client);
  }

  // The order of these members matters. TMPDIR must point at the scratch directory before the
  // server starts, and the server must run before client_ is initialised through connect().
  // Destruction goes the other way, so the directory outlives the client and the server.
  testing::ScratchDirectory scratch_;
  const std::filesystem::path& directory_ = scratch_.path();
  testing::TmpdirOverride tmpdir_{directory_.string()};
  testing::InProcessServer server_;
  Client client_;
};

TEST_F(SharedRegions, WhatOneMappingWritesTheOthersReadAndTheFileOutlivesThem) {
  // 12,293 bytes: three blocks of 4096 and five bytes of a fourth, so a size rounded to whole
  // pages would fail the checks below.
  constexpr std::size_t size = 3 * 4096 + 5;
  auto made = client_.create_shared(size);
  ASSERT_TRUE(made) << describe(made.error());
  EXPECT_EQ(made->path(), directory_ / ("marblecove_" + made->key()));
  EXPECT_EQ(made->access(), SharedAccess::ReadWrite);
  ASSERT_EQ(made->size(), size);
  EXPECT_TRUE(std::all_of(made->bytes().begin(), made->bytes().end(),
                          [](std::byte b) { return b == std::byte{0}; }));
  // Starts at offset 12,288, so these are the last five bytes of the region, just past the third
  // block of 4096.
  write(made->bytes(), "tail!", size - 5);

  auto read = client_.open_shared(made->key());
  ASSERT_TRUE(read) << describe(read.error());
  EXPECT_EQ(read->access(), SharedAccess::ReadOnly);
  EXPECT_EQ(text(read->bytes().last(5)), "tail!");
  write(made->bytes(), "hi");
  EXPECT_EQ(text(read->bytes().first(2)), "hi") << "one file, no copy";
  {
    // This third mapping ends with the block, and what it wrote must still show through the first
    // one.
    auto written = client_.open_shared(made->key(), SharedAccess::ReadWrite);
    ASSERT_TRUE(written) << describe(written.error());
    write(written->bytes(), "!!", 2);
  }
  EXPECT_EQ(text(made->bytes().first(4)), "hi!!");

  SharedRegion moved = std::move(*made);
  // A region that was moved from must show no bytes, not a span into a mapping that now belongs to
  // another.
  EXPECT_THAT(made->bytes(), IsEmpty());
  EXPECT_EQ(text(moved.bytes().first(4)), "hi!!");
  // Copied now, because `moved` gives up its contents on the next line and the path is needed for
  // the last check.
  const std::filesystem::path path = moved.path();
  { const SharedRegion gone = std::move(moved); }
  *read = std::move(*client_.open_shared(read->key()));
  // The regions that wrote these bytes are gone and `read` holds a newly opened mapping, so the
  // text can only come from the file.
  EXPECT_EQ(text(read->bytes().first(4)), "hi!!") << "unmapping keeps the file";
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST_F(SharedRegions, TheSpaceIsReservedAtCreation) {
  // Allocated blocks, not a sparse file: a write through the mapping can
  // then never meet a full file system.
  constexpr std::size_t size = 1 << 20;
  auto made = client_.create_shared(size);
  ASSERT_TRUE(made) << describe(made.error());
  struct stat status {};
  ASSERT_EQ(::stat(made->path().c_str(), &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(size));
  // st_blocks counts units of 512 bytes whatever the block size of the file system: 1 MiB needs at
  // least 2048 of them. A file system may allocate more, hence no exact match.
  EXPECT_GE(static_cast<std::size_t>(status.st_blocks) * 512, size);
}

// mmap refuses a length of zero, so an empty region is a case of its own, for the creator and for
// the reader.
TEST_F(SharedRegions, SizeZeroIsAnEmptyRegion) {
  auto made = client_.create_shared(0);
  ASSERT_TRUE(made) << describe(made.error());
  EXPECT_THAT(made->bytes(), IsEmpty());
  EXPECT_EQ(std::filesystem::file_size(made->path()), 0u);
  auto read = client_.open_shared(made->key());
  ASSERT_TRUE(read) << describe(read.error());
  EXPECT_THAT(read->bytes(), IsEmpty());
}

TEST_F(SharedRegions, AnUnknownKeyIsKeyNotFound) {
  const auto read = client_.open_shared("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_FALSE(read);
  // ErrorReply, not CannotOpen: the key has the right form but was never reserved, so the refusal
  // is the server's answer and not a failure at a path.
  EXPECT_EQ(read.error().kind, ClientError::Kind::ErrorReply);
  EXPECT_EQ(read.error().reason, "Key not found");
}

TEST_F(SharedRegions, OnlyARegularFileIsOpenedAndALinkIsNeverFollowed) {
  const std::filesystem::path target = directory_ / "target";
  { std::ofstream(target) << "not to be read"; }
  struct Case {
    const char* name;
    // Returns void because the ASSERT_EQ in the fifo case requires it. That assertion leaves only
    // the lambda, not the test.
    void (*plant)(const std::filesystem::path& path, const std::filesystem::path& target);
    std::string error;
  };
  const Case cases[] = {
      {"link", [](const auto& path, const auto& to) { std::filesystem::create_symlink(to, path); },
       "Too many levels of symbolic links (os error 40)"},
      {"fifo", [](const auto& path, const auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "Invalid argument (os error 22)"},
      {"directory", [](const auto& path, const auto&) { std::filesystem::create_directory(path); },
       "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reservation = client_.request_path();
    ASSERT_TRUE(reservation);
    // A reservation only names a path. It must still be free here, since neither symlink nor
    // mkfifo replaces an existing file.
    c.plant(reservation->path, target);
    const auto read = client_.open_shared(reservation->key);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ClientError::Kind::CannotOpen);
    // The server knows the key, so the failure arises at the path, and the reason starts with that
    // path.
    EXPECT_EQ(read.error().reason, reservation->path.string() + ": " + c.error);
  }
  std::ifstream file(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "not to be read");
}

TEST_F(SharedRegions, DeleteRemovesTheNameWhileTheMappingStillReads) {
  auto made = client_.create_shared(8192);
  ASSERT_TRUE(made) << describe(made.error());
  write(made->bytes(), "mapped");
  auto read = client_.open_shared(made->key());
  ASSERT_TRUE(read) << describe(read.error());
  // Both mappings are still alive here. Removing the name leaves the file's contents in place
  // until the last mapping goes.
  ASSERT_TRUE(client_.delete_key(made->key()));
  EXPECT_FALSE(std::filesystem::exists(made->path()));
  EXPECT_EQ(text(read->bytes().first(6)), "mapped");
}

}  // namespace
}  // namespace marblecove
