#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marblecove {

// Why a client call produced no result.
struct ClientError {
  enum class Kind {
    CannotConnect,  // nothing accepted the connection; `reason` holds the system's text
    Closed,         // the connection ended (or failed) before a whole reply arrived
    InvalidReply,   // a reply line that is not a reply record, or not the one expected
    ErrorReply,     // the daemon answered with status Error; `reason` holds its message
    InvalidKey,     // a key that is not UTF-8: it is never sent
    CannotCreate,   // the reserved file could not be created; `reason` holds the path and why
    CannotOpen,  // a recorded file could not be opened or mapped; `reason` holds the path and why
    TimedOut,    // connecting, sending or a reply took longer than the client's time limit
    ForeignDaemon,  // the listener is another user's program (or its user cannot be
                    // established); `reason` names the port and the user
    ForeignFile,    // a recorded file belongs to another user; `reason` holds the path and whose
    CannotSeal,     // the region could not be sealed; `reason` holds the path and why
    NotReady,       // a wait for a sealed file ran out; `reason` names the key, the path and
                    // how long it waited
    KeyDeleted,     // the key was deleted while a reader waited for its file
    NotAnArray,     // a file or a request that is not an array in the .npy form this library
                    // reads and writes; `reason` says what does not fit
  };

  Kind kind;
  std::string reason;
};

// One line of text for a person: "cannot connect: Connection refused (os error 111)".
std::string describe(const ClientError& error);

// A path as UTF-8 text, for printing (on Linux its bytes unchanged).
std::string utf8_text(const std::filesystem::path& path);

// A name the daemon has reserved: the key that stands for it and the file path.
struct Reservation {
  std::string key;
  std::filesystem::path path;
};

// A reserved name whose file the client has created and holds open. Closes
// the file when destroyed, unless release() handed it over; the file itself
// stays on disk until the daemon is asked to delete it.
class ReservedFile {
 public:
  // The open file: a descriptor on Linux, a HANDLE on Windows.
  using NativeHandle = std::intptr_t;

  ReservedFile(Reservation reservation, NativeHandle file);
  ReservedFile(ReservedFile&& other) noexcept;
  ReservedFile& operator=(ReservedFile&& other) noexcept;
  ~ReservedFile();

  const std::string& key() const { return reservation_.key; }
  const std::filesystem::path& path() const { return reservation_.path; }

  // The open file, still owned by this object.
  NativeHandle native_handle() const { return file_; }

  // Hands the open file to the caller, who must close it.
  NativeHandle release();

 private:
  static constexpr NativeHandle no_file = -1;

  Reservation reservation_;
  NativeHandle file_ = no_file;
};

// How a shared region may be used: read only, or read and written.
enum class SharedAccess { ReadOnly, ReadWrite };

// A reserved file mapped into this process's memory, shared with every other
// process that maps it: what one writes, the others read, with no copy. The
// mapping is undone when the region is destroyed; the file stays until the
// daemon is asked to delete its key, or stops on Ctrl+C, whichever process
// made or opened it and however that process ends.
//
// The mapping is only as long as the file. On Linux, when another process
// truncates the file, touching a page past its new end is a SIGBUS in this
// process, as with any mapped file; this library installs no handler for
// it. Only the file's owner may truncate it (the file is created with mode
// 0600). A reader that must survive that reads the file instead of
// mapping it, as `marblecove cat` does.
class SharedRegion {
 public:
  SharedRegion(Reservation reservation, std::span<std::byte> bytes, SharedAccess access);
  SharedRegion(SharedRegion&& other) noexcept;
  SharedRegion& operator=(SharedRegion&& other) noexcept;
  ~SharedRegion();

  const std::string& key() const { return reservation_.key; }
  const std::filesystem::path& path() const { return reservation_.path; }

  // The whole file. A region opened ReadOnly must not be written through:
  // its pages are mapped read-only and a write faults.
  std::span<std::byte> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  SharedAccess access() const { return access_; }

  // The writer declares the content complete and final: the file becomes
  // read-only (mode 0400 on Linux, the read-only attribute on Windows),
  // through the writer's own open file, and this region's pages read-only,
  // so that a later write through it faults. Readers waiting in
  // open_shared(key, wait) then map it. A seal is a promise between the
  // programs of one user, not a protection against them: the file's owner
  // can make it writable again. The daemon's Delete and Ctrl+C still delete
  // a sealed file. Only a region made by create_shared can be sealed (a
  // CannotSeal error otherwise); sealing twice succeeds. Writes made before
  // the call are seen by every reader that finds the seal.
  std::expected<void, ClientError> seal();
  bool sealed() const { return sealed_; }

 private:
  friend class Client;

  Reservation reservation_;
  std::span<std::byte> bytes_;
  SharedAccess access_ = SharedAccess::ReadOnly;
  // create_shared's file, kept open for seal(); -1 for a region opened by key.
  std::intptr_t file_ = -1;
  bool sealed_ = false;
};

// A blocking client of the marblecoved daemon over one TCP connection. Each
// call sends one command line and waits for its reply line; calls on one
// client must not overlap (one thread at a time). After a Closed or TimedOut
// error the connection is gone and every later call fails with Closed.
//
// No wait is endless: connecting, sending and each wait for reply bytes give
// up after the time limit (TimedOut), and a reply line longer than
// max_reply_line is an InvalidReply, so a stuck daemon or another program on
// the port cannot hang the caller or exhaust its memory.
class Client {
 public:
  static constexpr std::string_view default_host = "127.0.0.1";
  static constexpr std::uint16_t default_port = 56789;
  static constexpr std::chrono::milliseconds default_timeout = std::chrono::seconds(10);
  // Room for a ListKeys reply of ten million keys (about 390 MB) and more.
  static constexpr std::size_t max_reply_line = std::size_t{1} << 30;

  // Connects to the daemon; `host` is an IPv4 address in dotted form. A zero
  // `timeout` waits for ever. Only a daemon of the current user is talked to:
  // when the process at the other end of the connection runs as another user,
  // or its user cannot be established, the connection is closed before
  // anything is sent and the result is a ForeignDaemon error. Any user may
  // listen on the port while the daemon is not running there, and such a
  // stand-in could hand out paths of files it planted.
  static std::expected<Client, ClientError> connect(
      std::string_view host = default_host, std::uint16_t port = default_port,
      std::chrono::milliseconds timeout = default_timeout);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Succeeds on the daemon's "pong".
  std::expected<void, ClientError> ping();

  // Reserves a fresh file name; the caller creates the file. A reply whose
  // key is not in the daemon's form (a version-4 UUID in lower case) or whose
  // path does not end in "marblecove_" and that key is an InvalidReply.
  std::expected<Reservation, ClientError> request_path();

  // Reserves a fresh file name and creates its file, empty, readable and
  // writable by the current user only, and opened for reading and writing.
  // Never follows a link planted at the path and never opens a file that
  // already exists: either is a CannotCreate error, and the name stays
  // reserved (the daemon deletes whatever is there on Delete or Ctrl+C).
  std::expected<ReservedFile, ClientError> create_reserved_file();

  // Reserves a name, creates its file as create_reserved_file() does, makes
  // it `size` bytes long (zeros) with its space reserved on the file system,
  // and maps it for reading and writing with its pages in place (2 MiB
  // pages where the file system has them), so that filling it takes no
  // fault per page. A full file system is a CannotCreate error here, never a
  // fault at a later write; on any failure after the file was created, the
  // key is deleted again (best effort). A size of 0 gives an empty region.
  std::expected<SharedRegion, ClientError> create_shared(std::size_t size);

  // As create_shared(size), for a name reserved beforehand (request_path),
  // whose key may already be in a reader's hands: the file is created now,
  // as create_reserved_file() would, and never over one already there.
  std::expected<SharedRegion, ClientError> create_shared(const Reservation& reservation,
                                                         std::size_t size);

  // Maps the whole file recorded under `key`, allocating nothing: the
  // pages of a file with holes are left to be faulted in as they are
  // touched, so that a sparse file stays sparse. An unknown key is an
  // ErrorReply ("Key not found"). The path is never followed through a link,
  // and anything but a regular file there is refused: both CannotOpen. A file
  // that another user owns (as the open file itself tells, not a second look
  // at the path) is a ForeignFile error, never mapped.
  std::expected<SharedRegion, ClientError> open_shared(
      std::string_view key, SharedAccess access = SharedAccess::ReadOnly);

  // Waits at most `wait` for the file recorded under `key` to exist and be
  // sealed (SharedRegion::seal), then maps it read-only as open_shared does.
  // The file is looked at as soon as it changes (Linux: inotify on its
  // directory, set up before the first look, so no change is missed), never
  // on a timer; a wait of zero looks once. A file that is not sealed in time
  // is a NotReady error naming the key, the path and the time waited; a key
  // deleted meanwhile (the daemon is asked again at least once a second and
  // at the end) is KeyDeleted; an unknown key is an ErrorReply at once.
  std::expected<SharedRegion, ClientError> open_shared(std::string_view key,
                                                       std::chrono::milliseconds wait);

  // The path recorded under `key`; nothing when the daemon answers "Key not
  // found". Any other error reply is an ErrorReply.
  // A path for a key that is not in the daemon's form, or whose file name is
  // not "marblecove_" and the key, is an InvalidReply.
  std::expected<std::optional<std::filesystem::path>, ClientError> get_path(std::string_view key);

  // Every recorded key, in the daemon's order.
  std::expected<std::vector<std::string>, ClientError> list_keys();

  // Forgets `key` and deletes its file; succeeds whether or not it was known.
  std::expected<void, ClientError> delete_key(std::string_view key);

  // Ends the daemon at once, leaving every file in place. Succeeds when the
  // daemon closes the connection, as it does instead of replying.
  std::expected<void, ClientError> shutdown();

  // The last reply line received, without its line feed; empty before any.
  const std::string& last_reply_line() const;

 private:
  struct Connection;
  explicit Client(std::unique_ptr<Connection> connection);
  std::expected<SharedRegion, ClientError> create_shared(
      std::expected<ReservedFile, ClientError> file, std::size_t size);

  std::unique_ptr<Connection> connection_;
};

}  // namespace marblecove
