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
#include "platform/file_stream.hpp"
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
  platform::ExistingFile take() {
    return std::exchange(file_, platform::ExistingFile{no_file, 0});
  }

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
  return ClientError{ClientError::Kind::KeyDeleted,
                     "key " + std::string(key) + " (" + utf8_text(path) + ") after " +
                         seconds_text(waited)};
}

}  // namespace

std::expected<platform::ExistingFile, ClientError> open_when_sealed(
    Client& client, std::string_view key, std::chrono::milliseconds wait,
    std::filesystem::path& path) {
  const auto start = Clock::now();
  auto recorded = client.get_path(key);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return std::unexpected(ClientError{ClientError::Kind::ErrorReply, "Key not found"});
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
        file.hold(*opened);
      } else if (!platform::is_not_found(opened.error())) {
        return std::unexpected(open_error(path, opened.error()));
      }
    }
    if (file.held()) {
      // The mark is read from the open file, never the path again.
      auto sealed = platform::is_sealed(file.get().file);
      if (!sealed) return std::unexpected(open_error(path, sealed.error()));
      if (*sealed) {
        if (auto owned = check_own_file(file.get().file, path); !owned) {
          return std::unexpected(owned.error());
        }
        // The length now, after the seal: the writer may have resized the
        // file since it was opened.
        auto facts = platform::file_facts(file.get().file);
        if (!facts) return std::unexpected(open_error(path, facts.error()));
        auto ready = file.take();
        ready.size = facts->size;
        return ready;
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      if (auto gone = key_gone(client, key, path, now - start)) return std::unexpected(*gone);
      return std::unexpected(ClientError{
          ClientError::Kind::NotReady,
          "key " + std::string(key) + ": " + utf8_text(path) +
              (file.held() ? " was not sealed" : " did not appear") + " within " +
              seconds_text(now - start)});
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
      if (auto gone = key_gone(client, key, path, Clock::now() - start)) {
        return std::unexpected(*gone);
      }
    }
  }
}

std::expected<SharedRegion, ClientError> Client::open_shared(std::string_view key,
                                                             std::chrono::milliseconds wait) {
  std::filesystem::path path;
  auto opened = open_when_sealed(*this, key, wait, path);
  if (!opened) return std::unexpected(opened.error());
  const platform::ExistingFile file = *opened;
  struct Closer {
    platform::NativeFile file;
    ~Closer() { platform::close_file(file); }
  } closer{file.file};
  if (file.size > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(
        ClientError{ClientError::Kind::CannotOpen, utf8_text(path) + ": too large to map"});
  }
  const auto size = static_cast<std::size_t>(file.size);
  auto mapped = platform::map_file(file.file, size, platform::MapAccess::ReadOnly);
  if (!mapped) return std::unexpected(open_error(path, mapped.error()));
  const std::span<std::byte> bytes(mapped->data(), mapped->size());
  mapped->release();
  SharedRegion region(Reservation{std::string(key), std::move(path)}, bytes,
                      SharedAccess::ReadOnly);
  region.sealed_ = true;
  return region;
}

}  // namespace marblecove
