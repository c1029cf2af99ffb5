// The Windows backend against the system it runs on: real Windows takes the
// preferred calls, wine 8 their fallbacks; both must behave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/environment.hpp"
#include "platform/file_removal.hpp"
#include "platform/new_file.hpp"
#include "platform/os_error.hpp"
#include "platform/random_bytes.hpp"
#include "platform/temp_dir.hpp"
#include "platform/windows/preferred_calls.hpp"
#include "platform/windows/win32.hpp"

// After windows.h, whose types it uses.
#include <aclapi.h>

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

// The SID of the user this process runs as.
std::vector<std::byte> current_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  ::CloseHandle(token);
  return user;
}

// Windows keeps the descriptor the file was created with. Wine 8 keeps only
// Unix permissions and describes the file from them: the owner's entry, one
// for Local System that it adds to every file, one for everyone when others
// may read; it shows no protected flag.
TEST(WindowsNewFile, IsOwnedByTheCurrentUserWhoAloneMayUseIt) {
  const std::filesystem::path scratch = std::filesystem::current_path() / L"marblecove-new-file";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  const std::filesystem::path path = scratch / L"marblecove_new";
  const auto file = create_new_file(path);
  ASSERT_TRUE(file.has_value()) << describe(file.error());
  const std::vector<std::byte> user_buffer = current_user();
  ASSERT_FALSE(user_buffer.empty());
  PSID user = reinterpret_cast<const TOKEN_USER*>(user_buffer.data())->User.Sid;

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(reinterpret_cast<HANDLE>(*file), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  const bool kept = (control & SE_DACL_PROTECTED) != 0;
  RecordProperty("descriptor", kept ? "kept as created" : "described from Unix permissions");
  EXPECT_TRUE(owner != nullptr && ::EqualSid(owner, user)) << "another owner";
  ASSERT_NE(dacl, nullptr) << "no DACL: everyone may use the file";

  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID local_system = nullptr;
  ASSERT_TRUE(::AllocateAndInitializeSid(&nt_authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0,
                                         0, 0, &local_system));
  int user_entries = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    SCOPED_TRACE(::testing::Message() << "entry " << i);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID grantee = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(grantee, user)) {
      ++user_entries;
      EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    } else {
      EXPECT_TRUE(!kept && ::EqualSid(grantee, local_system)) << "granted to another";
    }
  }
  EXPECT_EQ(user_entries, 1);
  ::FreeSid(local_system);
  ::LocalFree(descriptor);
  close_file(*file);

  const auto again = create_new_file(path);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, ERROR_FILE_EXISTS);
  std::filesystem::remove_all(scratch);
}

// Numbers the system's table has a text for under wine and on Windows alike
// (wine knows none for 10048, which gives "Unknown error").
TEST(WindowsOsError, SystemTextTrimmedThenTheNumber) {
  for (const int code :
       std::array<int, 3>{ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, WSAECONNREFUSED}) {
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    const std::string described = describe_os_error(code);
    ASSERT_THAT(described, EndsWith(suffix));
    const std::string text = described.substr(0, described.size() - suffix.size());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "Unknown error") << code;
    EXPECT_EQ(text.find_last_not_of(" \t\r\n"), text.size() - 1) << "trailing white space";
  }
  EXPECT_EQ(describe_os_error(0x2FFFFFFF), "Unknown error (os error 805306367)");
}

// 28 is ERROR_OUT_OF_PAPER to the system and ENOSPC to the C library: each
// number is described from its own table, however it arrives.
TEST(WindowsOsError, EachNumberIsDescribedFromItsOwnTable) {
  const std::string no_space = "No space left on device (os error 28)";
  EXPECT_EQ(describe(OsError::c_library(ENOSPC)), no_space);
  EXPECT_EQ(describe(std::make_error_code(std::errc::no_space_on_device)), no_space);
  const std::string out_of_paper = describe(OsError::system(ERROR_OUT_OF_PAPER));
  EXPECT_NE(out_of_paper, no_space);
  EXPECT_EQ(describe(std::error_code(ERROR_OUT_OF_PAPER, std::system_category())), out_of_paper);
  EXPECT_EQ(describe_os_error(ERROR_OUT_OF_PAPER), out_of_paper);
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
  {
    // The value has no Unicode form: the bytes that come back are not UTF-8,
    // as on Linux for a value whose bytes are not (the surrogate written as
    // its code point would be; the pair beside it stays whole).
    VariableOverride set(L"MARBLECOVE_TEST_VARIABLE", L"warn\xD800 \U0001F600");
    EXPECT_EQ(environment_variable("MARBLECOVE_TEST_VARIABLE"),
              "warn\xED\xA0\x80 \xF0\x9F\x98\x80");
  }
  const std::wstring long_value(5000, L'x');
  VariableOverride set(L"MARBLECOVE_TEST_VARIABLE", long_value.c_str());
  EXPECT_EQ(environment_variable("MARBLECOVE_TEST_VARIABLE"), std::string(5000, 'x'));
}

}  // namespace
}  // namespace marblecove::platform
