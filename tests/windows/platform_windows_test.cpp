// The Windows backend against the system it runs on: real Windows takes the
// preferred calls, wine 8 their fallbacks; both must behave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/environment.hpp"
#include "platform/file_removal.hpp"
#include "platform/os_error.hpp"
#include "platform/random_bytes.hpp"
#include "platform/temp_dir.hpp"
#include "platform/windows/preferred_calls.hpp"
#include "platform/windows/win32.hpp"

namespace marblecove::platform {
namespace {

using ::testing::EndsWith;

TEST(WindowsRandomBytes, TheSourceInUseFillsEveryByte) {
  RecordProperty("source", random_source_is_process_prng() ? "ProcessPrng" : "BCryptGenRandom");
  std::array<std::byte, 64> first{};
  std::array<std::byte, 64> second{};
  ASSERT_TRUE(fill_random_bytes(first).has_value());
  ASSERT_TRUE(fill_random_bytes(second).has_value());
  EXPECT_NE(first, second);
  EXPECT_NE(first, (std::array<std::byte, 64>{}));
}

// Sets an environment variable of this process for the life of the object.
class VariableOverride {
 public:
  VariableOverride(const wchar_t* name, const wchar_t* value) : name_(name) {
    ::SetEnvironmentVariableW(name, value);
  }
  ~VariableOverride() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

TEST(WindowsTempDirectory, ComesFromTmpWithATrailingSeparator) {
  RecordProperty("call", temp_directory_uses_get_temp_path2() ? "GetTempPath2W" : "GetTempPathW");
  VariableOverride tmp(L"TMP", L"C:\\windows");
  const auto directory = temp_directory();
  ASSERT_TRUE(directory.has_value());
  EXPECT_TRUE(_wcsicmp(directory->c_str(), L"C:\\windows\\") == 0);
  EXPECT_EQ(join_path(*directory, "marblecove_k"), *directory + L"marblecove_k");
  EXPECT_EQ(join_path(L"C:\\t", "marblecove_k"), L"C:\\t\\marblecove_k");
}

TEST(WindowsFileRemoval, DeletesAndReportsTheSystemsErrorNumbers) {
  const std::filesystem::path scratch = std::filesystem::current_path() / L"marblecove-removal";
  std::filesystem::create_directories(scratch);
  const std::filesystem::path file = scratch / L"caf\u00e9 \U0001F600";
  std::ofstream(file) << "data";
  ASSERT_TRUE(remove_file(file.native()).has_value());
  EXPECT_FALSE(std::filesystem::exists(file));

  const auto missing = remove_file(file.native());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);

  // Read-only: DeleteFileW is refused; where the system can mark the file
  // deleted with POSIX semantics (Windows 10 1809 on) it goes, otherwise
  // (wine 8) DeleteFileW's refusal is the one reported.
  std::ofstream(file) << "data";
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto read_only = remove_file(file.native());
  if (read_only.has_value()) {
    RecordProperty("read_only", "deleted ignoring the attribute");
    EXPECT_FALSE(std::filesystem::exists(file));
  } else {
    RecordProperty("read_only", "refused");
    EXPECT_EQ(read_only.error().code, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::exists(file));
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(scratch);
}

TEST(WindowsOsError, SystemTextTrimmedThenTheNumber) {
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    const std::string described = describe_os_error(code);
    ASSERT_THAT(described, EndsWith(suffix));
    const std::string text = described.substr(0, described.size() - suffix.size());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_last_not_of(" \t\r\n"), text.size() - 1) << "trailing white space";
  }
  EXPECT_THAT(describe_os_error(10048), EndsWith(" (os error 10048)"));
  EXPECT_EQ(describe_os_error(0x2FFFFFFF), "Unknown error (os error 805306367)");
}

TEST(WindowsEnvironment, ReadsVariablesAsUtf8) {
  {
    VariableOverride set(L"MARBLECOVE_TEST_VARIABLE", L"caf\u00e9 \U0001F600");
    EXPECT_EQ(environment_variable("MARBLECOVE_TEST_VARIABLE"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  }
  {
    VariableOverride set(L"MARBLECOVE_TEST_VARIABLE", L"");
    EXPECT_EQ(environment_variable("MARBLECOVE_TEST_VARIABLE"), "");
  }
  EXPECT_EQ(environment_variable("MARBLECOVE_TEST_VARIABLE"), std::nullopt);
  const std::wstring long_value(5000, L'x');
  VariableOverride set(L"MARBLECOVE_TEST_VARIABLE", long_value.c_str());
  EXPECT_EQ(environment_variable("MARBLECOVE_TEST_VARIABLE"), std::string(5000, 'x'));
}

}  // namespace
}  // namespace marblecove::platform
