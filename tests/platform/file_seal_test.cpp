// The seal of a file and the watch a reader waits on, against real files
// in a scratch directory (on Windows, under wine too).
#include "platform/file_seal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dir_watch.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_removal.hpp"
#include "platform/new_file.hpp"
#include "support/temp_directory.hpp"

namespace marblecove::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FileSeal, TheMarkIsReadFromTheOpenFileAndTheSealedFileIsStillDeleted) {
  testing::ScratchDirectory scratch;
  const auto path = scratch.path() / "marblecove_sealed";
  auto file = create_new_file(path);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(seal_state(*file).has_value());
  EXPECT_FALSE(seal_state(*file)->sealed);
  ASSERT_TRUE(seal_file(*file).has_value());
  ASSERT_TRUE(seal_file(*file).has_value());  // twice: still sealed
  EXPECT_TRUE(seal_state(*file)->sealed);
  close_file(*file);
  // The daemon's Delete and Ctrl+C: the read-only mark must not stop them
  // (Windows: DeleteFileW refuses it, so the attribute is cleared first).
  ASSERT_TRUE(remove_file(path.native()).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileSeal, AMissingPathIsNotFound) {
  testing::ScratchDirectory scratch;
  const auto opened = open_existing_file(scratch.path() / "absent", MapAccess::ReadOnly);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(is_not_found(opened.error()));
}

// Waits until the watch reports something other than Quiet, or gives up.
WatchEvent next_event(DirectoryWatch& watch) {
  const auto give_up = std::chrono::steady_clock::now() + seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    auto event = watch.wait(milliseconds(500));
    EXPECT_TRUE(event.has_value());
    if (!event) return WatchEvent::Quiet;
    if (*event != WatchEvent::Quiet) return *event;
  }
  return WatchEvent::Quiet;
}

TEST(DirectoryWatch, WakesOnTheFilesCreationSealAndRemoval) {
  testing::ScratchDirectory scratch;
  const auto path = scratch.path() / "marblecove_watched";
  auto watch = DirectoryWatch::create(scratch.path(), path.filename());
  ASSERT_TRUE(watch.has_value());
  std::thread creator([&] {
    std::this_thread::sleep_for(milliseconds(50));
    auto file = create_new_file(path);
    ASSERT_TRUE(file.has_value());
    close_file(*file);
  });
  EXPECT_NE(next_event(*watch), WatchEvent::Quiet);
  creator.join();
  auto file = open_existing_file(path, MapAccess::ReadWrite);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(seal_file(file->file).has_value());
  close_file(file->file);
  EXPECT_NE(next_event(*watch), WatchEvent::Quiet);
  ASSERT_TRUE(remove_file(path.native()).has_value());
  EXPECT_NE(next_event(*watch), WatchEvent::Quiet);
}

}  // namespace
}  // namespace marblecove::platform
