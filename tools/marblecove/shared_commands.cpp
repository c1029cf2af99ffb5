#include "marblecove/shared_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "client/own_file.hpp"
#include "client/reply_checks.hpp"
#include "client/wait_ready.hpp"
#include "common/progress_line.hpp"
#include "marblecove/key_check.hpp"
#include "marblecove/run_invocation.hpp"
#include "platform/console.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_owner.hpp"
#include "platform/file_removal.hpp"
#include "platform/file_seal.hpp"
#include "platform/file_stream.hpp"
#include "platform/os_error.hpp"
#include "platform/stop_signals.hpp"
#include "platform/temp_dir.hpp"

namespace marblecove::cli {

namespace {

constexpr std::string_view file_prefix = "marblecove_";

std::filesystem::path path_of_argument(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Pieces of a copy: large enough that the system calls cost little beside
// the bytes, small enough that memory stays bounded whatever the input.
constexpr std::size_t piece_size = std::size_t{1} << 20;

// Reads `from` to its end, whatever size it claimed, handing each piece to
// `take`, which returns false to stop early. The bytes read, or the read
// error.
template <typename Take>
std::expected<std::uint64_t, platform::OsError> copy_to_end(platform::NativeFile from,
                                                            tools::ProgressLine& progress,
                                                            Take&& take) {
  std::vector<std::byte> buffer(piece_size);
  std::uint64_t copied = 0;
  for (;;) {
    auto got = platform::read_some(from, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return copied;
    if (!take(std::span<const std::byte>(buffer.data(), *got), copied)) return copied;
    copied += *got;
    progress.advance(*got);
  }
}

int input_failure(std::string_view file, platform::OsError why, std::FILE* err) {
  print(err,
        "marblecove: cannot read " + std::string(file) + ": " + platform::describe(why) + "\n");
  return exit_file_error;
}

// "marblecove: {what} the shared file PATH: {why}"; the status of a file error.
int shared_file_failure(std::string_view what, const std::filesystem::path& path,
                        std::string_view why, std::FILE* err) {
  print(err, "marblecove: " + std::string(what) + " the shared file " + utf8_text(path) + ": " +
                 std::string(why) + "\n");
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

// cat's copy of the opened shared file `file`, `size` bytes long when
// opened, to `out`.
int copy_out(platform::NativeFile file, std::uint64_t size, const std::filesystem::path& path,
             const Invocation& invocation, tools::CheckedOutput& out, std::FILE* err) {
  tools::ProgressLine progress("cat", size, tools::progress_wanted(invocation.quiet));
  const auto copied =
      copy_to_end(file, progress, [&](std::span<const std::byte> piece, std::uint64_t) {
        out.write(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
        return !out.failed();
      });
  progress.finish();
  if (!copied)
    return shared_file_failure("cannot read", path, platform::describe(copied.error()), err);
  // The output's own failure is reported by the caller.
  if (out.failed()) return exit_success;
  if (*copied < size) {
    print(err, "marblecove: the shared file " + utf8_text(path) + " shrank while it was read (" +
                   std::to_string(*copied) + " of " + std::to_string(size) +
                   " bytes): another process cut it short\n");
    return exit_file_shrank;
  }
  return exit_success;
}

}  // namespace

std::expected<PutInput, int> open_put_input(const Invocation& invocation, std::FILE* err) {
  // From here on a stop (Ctrl+C, SIGTERM, a closed terminal) is only
  // recorded: run_put then deletes what it reserved before it ends.
  platform::catch_stop_signals();
  PutInput input;
  const bool from_standard_input = invocation.file == "-";
  input.name = from_standard_input ? "standard input" : invocation.file;
  if (from_standard_input) {
    platform::use_binary_standard_input();
    input.native = platform::standard_input_file();
  } else {
    auto file = platform::open_named_input(path_of_argument(invocation.file));
    if (!file) return std::unexpected(input_failure(input.name, file.error(), err));
    input.opened.emplace(std::move(*file));
    input.native = input.opened->native();
  }
  const auto facts = platform::file_facts(input.native);
  if (!facts) return std::unexpected(input_failure(input.name, facts.error(), err));
  // A size is a hint: files in /proc say 0 and have content, and a file may
  // grow or shrink while it is read. The copy goes to the end of the input.
  if (facts->regular && facts->size > 0) input.expected_size = facts->size;
  return input;
}

int run_put(Client& client, const PutInput& input, const Invocation& invocation,
            tools::CheckedOutput& out, std::FILE* err) {
  auto reservation = client.request_path();
  if (!reservation) return report_failure(reservation.error(), invocation, err);
  // Nobody else knows the key yet: on any failure it goes again, and with it
  // the file (by the daemon's Delete; by this process where the daemon
  // cannot be asked).
  const auto forget = [&client, key = reservation->key, path = reservation->path] {
    return client.delete_key(key).has_value() || platform::remove_file(path.native()).has_value();
  };
  auto created = platform::create_new_file(reservation->path);
  if (!created) {
    (void)forget();
    print(err, "marblecove: cannot create the reserved file " + utf8_text(reservation->path) +
                   ": " + platform::describe(created.error()) + "\n");
    return exit_file_error;
  }
  ReservedFile reserved(std::move(*reservation), *created);
  const platform::NativeFile shared = reserved.native_handle();
  const auto give_up = [&](int status) {
    (void)forget();
    return status;
  };
  tools::ProgressLine progress("put", input.expected_size,
                               tools::progress_wanted(invocation.quiet));
  const auto stopped = [&] {
    progress.finish();
    const bool forgotten = forget();
    const int signal = platform::stop_signal();
    print(err, "marblecove: stopped by " + std::string(platform::stop_signal_name(signal)) +
                   "; the key " + reserved.key() +
                   (forgotten ? " and its file are deleted\n" : " could not be deleted\n"));
    return exit_stopped_base + signal;
  };
  if (platform::stop_signal() != 0) return stopped();
  // Space for a size known beforehand is reserved at once, so that a full
  // file system fails here, before anything is copied.
  if (input.expected_size) {
    if (auto space = platform::reserve_file_space(shared, *input.expected_size); !space) {
      print(err, "marblecove: cannot create the reserved file " + utf8_text(reserved.path()) +
                     ": " + platform::describe(space.error()) + "\n");
      return give_up(exit_file_error);
    }
  }
  std::optional<platform::OsError> write_failure;
  const auto copied = copy_to_end(input.native, progress,
                                  [&](std::span<const std::byte> piece, std::uint64_t offset) {
                                    if (platform::stop_signal() != 0) return false;
                                    auto written = platform::write_at(shared, offset, piece);
                                    if (!written) write_failure = written.error();
                                    return written.has_value();
                                  });
  // A stop that cut a read short is the stop, not a read error.
  if (platform::stop_signal() != 0) return stopped();
  progress.finish();
  if (!copied) return give_up(input_failure(input.name, copied.error(), err));
  if (!write_failure && *copied != input.expected_size.value_or(0)) {
    if (auto sized = platform::set_file_size(shared, *copied); !sized)
      write_failure = sized.error();
  }
  if (write_failure) {
    return give_up(shared_file_failure("cannot write", reserved.path(),
                                       platform::describe(*write_failure), err));
  }
  // Sealed before the key is printed: whoever is handed the key finds the
  // content complete, and a reader waiting with cat --wait wakes now.
  if (auto sealed = platform::seal_file(shared); !sealed) {
    return give_up(shared_file_failure("cannot seal", reserved.path(),
                                       platform::describe(sealed.error()), err));
  }
  // The daemon may have deleted the file during the copy (a Delete, its
  // Ctrl+C clean-up) while this handle kept it alive: a key printed then
  // would name nothing, or another file.
  if (auto named = check_key_names_file(client, reserved.key(), reserved.path(), shared); !named) {
    print(err, "marblecove: the key " + reserved.key() +
                   " no longer names the file put wrote: " + named.error() + "\n");
    return exit_key_lost;
  }
  if (platform::stop_signal() != 0) return stopped();
  out.write(reserved.key() + "\n");
  out.flush();
  // A key that could not be written out is known to no one: it would only
  // hold its file until the daemon stops.
  if (out.failed()) (void)client.delete_key(reserved.key());
  return exit_success;
}

namespace {

// cat --wait: the recorded file once it exists and is sealed, and its path.
std::optional<int> open_sealed(Client& client, const Invocation& invocation, std::FILE* err,
                               std::optional<platform::OpenFile>& file, std::uint64_t& size,
                               std::filesystem::path& path) {
  auto sealed = open_when_sealed(client, invocation.key, *invocation.wait, path);
  if (!sealed) return report_failure(sealed.error(), invocation, err);
  file.emplace(sealed->file);
  size = sealed->size;
  return std::nullopt;
}

}  // namespace

int run_cat(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
            std::FILE* err) {
  if (invocation.wait) {
    std::optional<platform::OpenFile> file;
    std::uint64_t size = 0;
    std::filesystem::path path;
    if (auto failed = open_sealed(client, invocation, err, file, size, path)) return *failed;
    return copy_out(file->native(), size, path, invocation, out, err);
  }
  auto path = client.get_path(invocation.key);
  if (!path) return report_failure(path.error(), invocation, err);
  if (!*path) {
    print(err, "marblecove: key not found: " + invocation.key + "\n");
    return exit_error_reply;
  }
  // Open, look once, then read: the file is read, never mapped, so that a
  // reader allocates nothing (a hole of a sparse file stays a hole) and a
  // file cut short under it is an error here, not a fault.
  auto file = platform::open_recorded_file(**path);
  if (!file)
    return shared_file_failure("cannot open", **path, platform::describe(file.error()), err);
  const auto facts = platform::file_facts(file->native());
  if (!facts)
    return shared_file_failure("cannot open", **path, platform::describe(facts.error()), err);
  if (!facts->regular) return shared_file_failure("cannot open", **path, "not a regular file", err);
  if (auto owned = check_own_file(file->native(), **path); !owned) {
    return report_failure(owned.error(), invocation, err);
  }
  return copy_out(file->native(), facts->size, **path, invocation, out, err);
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
      out.write((invocation.delete_orphans ? "kept\t" : "") + std::to_string(candidate.size) +
                "\t" + utf8_text(candidate.path) + "\tnot this user's: it belongs to " +
                owner->user + "\n");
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
    // Under --delete each line says that its file is gone; one that could
    // not be removed was reported on `err` with the reason.
    out.write((invocation.delete_orphans ? "removed\t" : "") + std::to_string(candidate.size) +
              "\t" + utf8_text(candidate.path) + "\n");
  }
  return status;
}

}  // namespace marblecove::cli
