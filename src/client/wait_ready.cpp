// Readers that wait for a sealed file: a watch on the file's directory, set
// up before the first look, wakes the reader when the file appears or its
// mode changes; the daemon is asked again now and then whether the key
// still stands.

#include "client/wait_ready.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "client/own_file.hpp"
#include "platform/dir_watch.hpp"
#include "platform/file_seal.hpp"
#include "platform/os_error.hpp"

namespace marblecove {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting reader asks the daemon whether the key still stands:
// a key deleted before its file existed leaves no trace in the directory.
constexpr std::chrono::milliseconds key_check_interval = std::chrono::seconds(1);

ClientError open_error(const std::filesystem::path& path, platform::OsError error) {
  return {ClientError::Kind::CannotOpen, utf8_text(path) + ": " + platform::describe(error)};
}

std::string seconds_text(Clock::duration waited) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  std::string text = std::to_string(milliseconds / 1000) + ".";
  const auto fraction = std::to_string(1000 + milliseconds % 1000);
  return text + fraction.substr(1) + " s";
}

// A file held open while the wait goes on; closed unless taken.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { reset(); }

  bool held() const { return file_.file != no_file; }
  const platform::ExistingFile& get() const { return file_; }
  void hold(platform::ExistingFile file) {
    reset();
    file_ = file;
  }
  void reset() {
    if (held()) platform::close_file(std::exchange(file_.file, no_file));
  }
  platform::ExistingFile take() { return std::exchange(file_, platform::ExistingFile{no_file, 0}); }

 private:
  static constexpr platform::NativeFile no_file = -1;
  platform::ExistingFile file_{no_file, 0};
};

// The daemon's answer to "does the key still stand at `path`?": nothing
// when it does, the error to give up with otherwise.
std::optional<ClientError> key_gone(Client& client, std::string_view key,
                                    const std::filesystem::path& path, Clock::duration waited) {
  auto now = client.get_path(key);
  if (!now) return now.error();
  if (*now && **now == path) return std::nullopt;
  return ClientError{
      ClientError::Kind::KeyDeleted,
      "key " + std::string(key) + " (" + utf8_text(path) + ") after " + seconds_text(waited)};
}

}  // namespace

namespace {

// Maps `size` bytes of `file` read-only, or fails with the path.
std::expected<platform::FileMapping, ClientError> map_read_only(platform::NativeFile file,
                                                                std::uint64_t size,
                                                                const std::filesystem::path& path) {
  if (size > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(
        ClientError{ClientError::Kind::CannotOpen, utf8_text(path) + ": too large to map"});
  }
  auto mapped =
      platform::map_file(file, static_cast<std::size_t>(size), platform::MapAccess::ReadOnly);
  if (!mapped) return std::unexpected(open_error(path, mapped.error()));
  return std::move(*mapped);
}

}  // namespace

std::expected<platform::ExistingFile, ClientError> open_when_sealed(
    Client& client, std::string_view key, std::chrono::milliseconds wait,
    std::filesystem::path& path, platform::FileMapping* mapping) {
  const auto start = Clock::now();
  auto recorded = client.get_path(key);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded)
    return std::unexpected(ClientError{ClientError::Kind::ErrorReply, "Key not found"});
  path = std::move(**recorded);
  // The watch before the first look: a seal between the look and the wait
  // is then an event already queued, not a lost wake-up.
  auto watch = platform::DirectoryWatch::create(path.parent_path(), path.filename());
  if (!watch) return std::unexpected(open_error(path.parent_path(), watch.error()));

  const auto deadline = wait == std::chrono::milliseconds::max()
                            ? Clock::time_point::max()
                            : start + std::min<Clock::duration>(wait, Clock::duration::max() / 2);
  auto next_key_check = start + key_check_interval;
  HeldFile file;
  for (;;) {
    if (!file.held()) {
      auto opened = platform::open_existing_file(path, platform::MapAccess::ReadOnly);
      if (opened) {
        // Whose file it is, at once: only root can change that later, and
        // the look is then off the path from the seal to the return.
        if (auto owned = check_own_file(opened->file, path); !owned) {
          platform::close_file(opened->file);
          return std::unexpected(owned.error());
        }
        file.hold(*opened);
        // Mapped now, before the seal: nothing is touched until it comes.
        // Not where a mapping would keep the writer from shrinking the file.
        if (mapping != nullptr && !platform::mapping_blocks_shrinking()) {
          auto mapped = map_read_only(opened->file, opened->size, path);
          if (!mapped) return std::unexpected(mapped.error());
          *mapping = std::move(*mapped);
        }
      } else if (!platform::is_not_found(opened.error())) {
        return std::unexpected(open_error(path, opened.error()));
      }
    }
    if (file.held()) {
      // The mark is read from the open file, never the path again, and
      // with it the length: the writer may have resized the file since it
      // was opened.
      auto state = platform::seal_state(file.get().file);
      if (!state) return std::unexpected(open_error(path, state.error()));
      if (state->sealed) {
        if (mapping != nullptr && mapping->size() != state->size) {
          auto mapped = map_read_only(file.get().file, state->size, path);
          if (!mapped) return std::unexpected(mapped.error());
          *mapping = std::move(*mapped);
        }
        auto ready = file.take();
        ready.size = state->size;
        return ready;
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      if (auto gone = key_gone(client, key, path, now - start)) return std::unexpected(*gone);
      return std::unexpected(ClientError{ClientError::Kind::NotReady,
                                         "key " + std::string(key) + ": " + utf8_text(path) +
                                             (file.held() ? " was not sealed" : " did not appear") +
                                             " within " + seconds_text(now - start)});
    }
    if (now >= next_key_check) {
      if (auto gone = key_gone(client, key, path, now - start)) return std::unexpected(*gone);
      next_key_check = now + key_check_interval;
    }
    const auto until = std::min(deadline, next_key_check);
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    auto event = watch->wait(limit);
    if (!event) return std::unexpected(open_error(path.parent_path(), event.error()));
    if (*event == platform::WatchEvent::Removed) {
      // Deleted (by the daemon, on Delete) or moved away: whatever comes at
      // the name next is opened afresh.
      file.reset();
      if (mapping != nullptr) *mapping = platform::FileMapping();
      if (auto gone = key_gone(client, key, path, Clock::now() - start)) {
        return std::unexpected(*gone);
      }
    }
  }
}

std::expected<SharedRegion, ClientError> Client::open_shared(std::string_view key,
                                                             std::chrono::milliseconds wait) {
  std::filesystem::path path;
  platform::FileMapping mapping;
  auto opened = open_when_sealed(*this, key, wait, path, &mapping);
  if (!opened) return std::unexpected(opened.error());
  platform::close_file(opened->file);  // the mapping keeps the file alive
  const std::span<std::byte> bytes(mapping.data(), mapping.size());
  mapping.release();
  SharedRegion region(Reservation{std::string(key), std::move(path)}, bytes,
                      SharedAccess::ReadOnly);
  region.sealed_ = true;
  return region;
}

}  // namespace marblecove
