#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace marblecove::testing {

// A fresh directory under the system's temporary directory, for the current
// user only, removed with everything in it when the object goes away.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("marblecove-test-" + std::to_string(random()) + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));  // false: it existed
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the daemon's temporary directory at `directory` for the life of the
// object: TMPDIR on Linux, TMP on Windows (for an ASCII path: the C run
// time's narrow environment).
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const std::string& directory) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(directory.c_str());
  }
  ~TmpdirOverride() { set(old_ ? old_->c_str() : nullptr); }
  TmpdirOverride(const TmpdirOverride&) = delete;
  TmpdirOverride& operator=(const TmpdirOverride&) = delete;

 private:
#ifdef _WIN32
  static constexpr const char* name = "TMP";
  static void set(const char* value) {
    ::_putenv_s(name, value != nullptr ? value : "");
  }
#else
  static constexpr const char* name = "TMPDIR";
  static void set(const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
#endif

  std::optional<std::string> old_;
};

}  // namespace marblecove::testing
