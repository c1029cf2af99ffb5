#include "marblecove/shared_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "client/reply_checks.hpp"
#include "marblecove/run_invocation.hpp"
#include "platform/console.hpp"
#include "platform/file_owner.hpp"
#include "platform/file_removal.hpp"
#include "platform/os_error.hpp"
#include "platform/temp_dir.hpp"

namespace marblecove::cli {

namespace {

constexpr std::string_view file_prefix = "marblecove_";

std::filesystem::path path_of_argument(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The text of an error number of the C run time (which stdio and the
// standard streams set).
std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// A stream's bytes until its end, for input whose size is not known
// beforehand (standard input, a pipe, a device).
std::expected<std::vector<std::byte>, std::string> read_all(std::istream& in) {
  std::vector<std::byte> bytes;
  std::size_t filled = 0;
  while (in) {
    bytes.resize(std::max<std::size_t>(bytes.size() * 2, std::size_t{1} << 16));
    in.read(reinterpret_cast<char*>(bytes.data() + filled),
            static_cast<std::streamsize>(bytes.size() - filled));
    filled += static_cast<std::size_t>(in.gcount());
  }
  if (in.bad()) return std::unexpected(errno_text(errno));
  bytes.resize(filled);
  return bytes;
}

// Fills `region` from the file at `path`, which must hold exactly its size.
std::expected<void, std::string> read_file_into(const std::filesystem::path& path,
                                                std::span<std::byte> region) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno_text(errno));
  in.read(reinterpret_cast<char*>(region.data()), static_cast<std::streamsize>(region.size()));
  if (static_cast<std::size_t>(in.gcount()) != region.size()) {
    return std::unexpected(std::string("the file became shorter while it was read"));
  }
  return {};
}

int input_failure(std::string_view file, std::string_view why, std::FILE* err) {
  print(err, "marblecove: cannot read " + std::string(file) + ": " + std::string(why) + "\n");
  return exit_file_error;
}

struct Candidate {
  std::string key;
  std::filesystem::path path;
  std::uintmax_t size;
};

// The regular files in `directory` named like reserved files, by path.
std::expected<std::vector<Candidate>, std::string> reserved_looking_files(
    const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return std::unexpected(error.message());
  std::vector<Candidate> found;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return std::unexpected(error.message());
    const std::string name = utf8_text(entries->path().filename());
    if (!name.starts_with(file_prefix)) continue;
    const std::string key = name.substr(file_prefix.size());
    if (!is_daemon_key(key)) continue;
    // symlink_status describes the entry itself: a link is never followed.
    std::error_code ignored;
    if (!entries->is_symlink(ignored) &&
        entries->symlink_status(ignored).type() == std::filesystem::file_type::regular) {
      const std::uintmax_t size = entries->file_size(ignored);
      found.push_back({key, entries->path(), ignored ? 0 : size});
    }
  }
  if (error) return std::unexpected(error.message());
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  return found;
}

}  // namespace

int run_put(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
            std::FILE* err) {
  // A regular file is copied straight into the mapping; other input is
  // read whole first, since its size is known only at its end.
  const std::filesystem::path path = path_of_argument(invocation.file);
  std::error_code error;
  const bool regular = invocation.file != "-" && std::filesystem::is_regular_file(path, error);
  std::vector<std::byte> input;
  std::size_t size = 0;
  if (regular) {
    const std::uintmax_t file_size = std::filesystem::file_size(path, error);
    if (error) return input_failure(invocation.file, error.message(), err);
    size = static_cast<std::size_t>(file_size);
  } else {
    std::expected<std::vector<std::byte>, std::string> read;
    if (invocation.file == "-") {
      platform::use_binary_standard_input();
      read = read_all(std::cin);
    } else {
      std::ifstream in(path, std::ios::binary);
      if (!in) return input_failure(invocation.file, errno_text(errno), err);
      read = read_all(in);
    }
    if (!read) {
      return input_failure(invocation.file == "-" ? "standard input" : invocation.file,
                           read.error(), err);
    }
    input = std::move(*read);
    size = input.size();
  }
  auto region = client.create_shared(size);
  if (!region) return report_failure(region.error(), invocation, err);
  if (!regular) {
    std::copy(input.begin(), input.end(), region->bytes().begin());
  } else if (auto copied = read_file_into(path, region->bytes()); !copied) {
    (void)client.delete_key(region->key());
    return input_failure(invocation.file, copied.error(), err);
  }
  out.write(region->key() + "\n");
  return exit_success;
}

int run_cat(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
            std::FILE* err) {
  auto region = client.open_shared(invocation.key);
  if (!region) return report_failure(region.error(), invocation, err);
  const std::span<const std::byte> bytes = region->bytes();
  out.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return exit_success;
}

int run_orphans(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
                std::FILE* err) {
  std::filesystem::path directory;
  if (!invocation.directory.empty()) {
    directory = path_of_argument(invocation.directory);
  } else {
    auto temp = platform::temp_directory();
    if (!temp) {
      print(err, "marblecove: cannot find the temporary directory: " +
                     platform::describe(temp.error()) + "\n");
      return exit_file_error;
    }
    directory = std::filesystem::path(*temp);
  }
  // First the directory, then the keys: a file created after the listing
  // is not in it, and one created before has its key recorded by now.
  auto candidates = reserved_looking_files(directory);
  if (!candidates) {
    print(err, "marblecove: cannot read the directory " + utf8_text(directory) + ": " +
                   candidates.error() + "\n");
    return exit_file_error;
  }
  auto keys = client.list_keys();
  if (!keys) return report_failure(keys.error(), invocation, err);
  const std::unordered_set<std::string> recorded(keys->begin(), keys->end());
  int status = exit_success;
  for (const Candidate& candidate : *candidates) {
    if (recorded.contains(candidate.key)) continue;
    // Another user's file is not this user's daemon's orphan (and deleting
    // it, as root may, would destroy that user's data): listed, never removed.
    // A file that went meanwhile is no orphan either.
    const auto owner = platform::owner_at_path(candidate.path);
    if (!owner) continue;
    if (!owner->own_user) {
      out.write(std::to_string(candidate.size) + "\t" + utf8_text(candidate.path) +
                "\tnot this user's: it belongs to " + owner->user + "\n");
      continue;
    }
    if (invocation.delete_orphans) {
      auto removed = platform::remove_file(candidate.path.native());
      std::error_code ignored;
      // Gone meanwhile (the daemon deleted it after a Delete): not an orphan.
      if (!removed &&
          !std::filesystem::exists(std::filesystem::symlink_status(candidate.path, ignored))) {
        continue;
      }
      if (!removed) {
        print(err, "marblecove: cannot delete " + utf8_text(candidate.path) + ": " +
                       platform::describe(removed.error()) + "\n");
        status = exit_file_error;
        continue;
      }
    }
    out.write(std::to_string(candidate.size) + "\t" + utf8_text(candidate.path) + "\n");
  }
  return status;
}

}  // namespace marblecove::cli
