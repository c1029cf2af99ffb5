// The Windows mapping calls, under wine in CI: a mapped file shared by two
// views, what open_existing_file refuses, and the daemon's deletion of a file
// that is still mapped.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "platform/file_mapping.hpp"
#include "platform/file_removal.hpp"
#include "platform/new_file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {
namespace {

// A fresh path in the temporary directory, removed (if still there) at the end.
class ScratchPath {
 public:
  explicit ScratchPath(std::wstring_view name) {
    wchar_t directory[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, directory);
    path_ = std::filesystem::path(directory) /
            (std::wstring(name) + L"-" + std::to_wstring(::GetCurrentProcessId()));
    // Wine numbers processes alike from run to run: a crashed run's file may be there.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ~ScratchPath() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A new file of `size` bytes with its space reserved, mapped for writing.
FileMapping new_mapped_file(const std::filesystem::path& path, std::size_t size) {
  auto file = create_new_file(path);
  EXPECT_TRUE(file) << describe(file.error());
  if (!file) return {};
  auto reserved = reserve_file_space(*file, size);
  EXPECT_TRUE(reserved) << describe(reserved.error());
  auto mapped = map_file(*file, size, MapAccess::ReadWrite);
  close_file(*file);  // the view keeps the section alive
  EXPECT_TRUE(mapped) << describe(mapped.error());
  return mapped ? std::move(*mapped) : FileMapping();
}

std::string_view text(const FileMapping& mapping, std::size_t size) {
  return {reinterpret_cast<const char*>(mapping.data()), size};
}

TEST(WindowsFileMapping, TwoViewsOfOneFileShareTheirBytes) {
  const ScratchPath scratch(L"marblecove-mapping");
  constexpr std::size_t size = 3 * 4096 + 5;
  FileMapping written = new_mapped_file(scratch.path(), size);
  ASSERT_EQ(written.size(), size);
  EXPECT_EQ(std::filesystem::file_size(scratch.path()), size);
  std::memcpy(written.data(), "shared", 6);

  auto opened = open_existing_file(scratch.path(), MapAccess::ReadOnly);
  ASSERT_TRUE(opened) << describe(opened.error());
  EXPECT_EQ(opened->size, size);
  auto read = map_file(opened->file, static_cast<std::size_t>(opened->size), MapAccess::ReadOnly);
  close_file(opened->file);
  ASSERT_TRUE(read) << describe(read.error());
  EXPECT_EQ(text(*read, 6), "shared");
  std::memcpy(written.data(), "SH", 2);
  EXPECT_EQ(text(*read, 6), "SHared") << "one section, no copy";
}

TEST(WindowsFileMapping, AnEmptyFileIsAnEmptyMapping) {
  const ScratchPath scratch(L"marblecove-empty");
  const FileMapping mapping = new_mapped_file(scratch.path(), 0);
  EXPECT_EQ(mapping.data(), nullptr);
  EXPECT_EQ(mapping.size(), 0u);
}

TEST(WindowsFileMapping, OnlyARegularFileIsOpened) {
  const ScratchPath scratch(L"marblecove-directory");
  std::filesystem::create_directory(scratch.path());
  const auto opened = open_existing_file(scratch.path(), MapAccess::ReadOnly);
  EXPECT_FALSE(opened);
  const auto missing = open_existing_file(scratch.path() / L"absent", MapAccess::ReadOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

// What the daemon's Delete does to a file that a client still has mapped.
// The file was opened with delete sharing, so the deletion succeeds; the
// view keeps reading the bytes, and the name goes at the latest with the
// last view (wine 8 keeps it until then: the file is only marked for
// deletion while a section of it exists).
TEST(WindowsFileMapping, DeletingAMappedFileSucceedsAndTheViewStillReads) {
  const ScratchPath scratch(L"marblecove-delete");
  FileMapping mapping = new_mapped_file(scratch.path(), 8192);
  ASSERT_EQ(mapping.size(), 8192u);
  std::memcpy(mapping.data(), "mapped", 6);
  const auto removed = remove_file(scratch.path().native());
  ASSERT_TRUE(removed) << describe(removed.error());
  std::cout << "deleting a mapped file: the name "
            << (std::filesystem::exists(scratch.path()) ? "remains" : "is gone")
            << " while the view exists\n";
  EXPECT_EQ(text(mapping, 6), "mapped");
  mapping = FileMapping();
  EXPECT_FALSE(std::filesystem::exists(scratch.path()));
}

}  // namespace
}  // namespace marblecove::platform
