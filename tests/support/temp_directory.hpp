#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace marblecove::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marblecove-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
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

// Points TMPDIR at `directory` for the life of the object.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const std::string& directory) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_old_ = true;
    ::setenv("TMPDIR", directory.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (had_old_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::string old_;
  bool had_old_ = false;
};

}  // namespace marblecove::testing
