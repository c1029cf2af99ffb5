/*
 * Exchanges one command line for one reply line at a time with the daemon over a single TCP
 * connection, and reports what goes wrong as a ClientError. connect() checks who owns the other
 * end before a Client exists. Requests then pass through Connection, where send() writes the line,
 * call() adds reading and decoding the reply, and call_ok() also rejects Error replies. The public
 * methods check that a decoded reply has the fields and path they need before using it. A failed
 * transfer sets `closed`, which ends the connection for later calls.
 */
#include "client/client.hpp"

#include <cstring>
#include <utility>

#include "client/reply_checks.hpp"
#include "client/reply_reader.hpp"
#include "platform/new_file.hpp"
#include "platform/os_error.hpp"
#include "platform/peer_owner.hpp"
#include "platform/tcp_stream.hpp"
#include "protocol/command.hpp"
#include "protocol/decode_response.hpp"
#include "protocol/encode_command.hpp"

namespace marblecove {

namespace {

using protocol::Action;
using protocol::Command;
using protocol::Response;
using protocol::ResponseStatus;

ClientError invalid_reply(std::string_view why) {
  return {ClientError::Kind::InvalidReply, std::string(why)};
}

// Succeeds when the process that accepted the connection runs as the current
// user; nothing has been sent yet.
std::expected<void, ClientError> check_daemon_user(const platform::TcpStream& stream,
                                                   std::uint16_t port) {
  // A failed lookup is refused just like a foreign owner, so an unknown user is never taken for
  // the current one. With port 56789 held by root, the reason reads "port 56789 is held by another
  // user's program (it runs as root)".
  const auto owner = platform::peer_owner(stream.native_handle());
  if (owner && owner->own_user) return {};
  const std::string whose =
      owner ? "it runs as " + owner->user
            : "its user cannot be established: " + platform::describe(owner.error());
  return std::unexpected(ClientError{
      ClientError::Kind::ForeignDaemon,
      "port " + std::to_string(port) + " is held by another user's program (" + whose + ")"});
}

}  // namespace

// The switch has no default, so a compiler can warn when a new Kind lacks its text. The return
// after it covers a value outside the enumerators.
std::string describe(const ClientError& error) {
  switch (error.kind) {
    case ClientError::Kind::CannotConnect:
      return "cannot connect: " + error.reason;
    case ClientError::Kind::Closed:
      return "connection closed without a reply: " + error.reason;
    case ClientError::Kind::InvalidReply:
      return "invalid reply: " + error.reason;
    case ClientError::Kind::ErrorReply:
      return "the daemon answered: " + error.reason;
    case ClientError::Kind::InvalidKey:
      return "invalid key: " + error.reason;
    case ClientError::Kind::CannotCreate:
      return "cannot create the reserved file: " + error.reason;
    case ClientError::Kind::CannotOpen:
      return "cannot open the shared file: " + error.reason;
    case ClientError::Kind::TimedOut:
      return "no answer in time: " + error.reason;
    case ClientError::Kind::ForeignDaemon:
      return "not the daemon of this user: " + error.reason;
    case ClientError::Kind::ForeignFile:
      return "the shared file belongs to another user: " + error.reason;
    case ClientError::Kind::CannotSeal:
      return "cannot seal the shared file: " + error.reason;
    case ClientError::Kind::NotReady:
      return "the shared file was not sealed in time: " + error.reason;
    case ClientError::Kind::KeyDeleted:
      return "the key was deleted while waiting: " + error.reason;
    case ClientError::Kind::NotAnArray:
      return "not a shared array: " + error.reason;
  }
  return error.reason;
}

// u8string() gives UTF-8 whatever the platform's native path encoding is, but in char8_t, which
// std::string does not accept directly; hence the copy unit by unit.
std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

ReservedFile::ReservedFile(Reservation reservation, NativeHandle file)
    : reservation_(std::move(reservation)), file_(file) {}

// release() leaves `other` with no_file, so its destructor closes nothing and the handle keeps a
// single owner.
ReservedFile::ReservedFile(ReservedFile&& other) noexcept
    : reservation_(std::move(other.reservation_)), file_(other.release()) {}

ReservedFile& ReservedFile::operator=(ReservedFile&& other) noexcept {
  // Without this test, a self-move would close the file and then keep the dead handle, which the
  // destructor would close a second time.
  if (this != &other) {
    if (file_ != no_file) platform::close_file(file_);
    reservation_ = std::move(other.reservation_);
    file_ = other.release();
  }
  return *this;
}

ReservedFile::~ReservedFile() {
  if (file_ != no_file) platform::close_file(file_);
}

// Leaves no_file behind, so a second call returns -1. The key and path stay readable afterwards.
ReservedFile::NativeHandle ReservedFile::release() {
  return std::exchange(file_, no_file);
}

struct Client::Connection {
  platform::TcpStream stream;
  ReplyReader replies;
  std::string line;  // the command being sent, reused
  // Once true it stays true: send() then refuses every command without touching the stream.
  bool closed = false;

  std::expected<void, ClientError> send(const Command& command) {
    if (closed) return std::unexpected(ClientError{ClientError::Kind::Closed, "already closed"});
    // Also drops whatever an earlier failed encoding left in the buffer.
    line.clear();
    if (auto encoded = protocol::encode_command(command, line); !encoded) {
      // Nothing has been sent at this point, so a bad key leaves the connection usable.
      return std::unexpected(
          ClientError{ClientError::Kind::InvalidKey, std::string(encoded.error().message)});
    }
    line.push_back('\n');
    if (auto sent = stream.send_all(line); !sent) {
      // Part of the line may already be out; another command sent after it would be joined to that
      // fragment.
      closed = true;
      return std::unexpected(transfer_failed(sent.error()));
    }
    return {};
  }

  std::expected<Response, ClientError> call(const Command& command) {
    if (auto sent = send(command); !sent) return std::unexpected(sent.error());
    auto reply = replies.next_line(stream);
    if (!reply) {
      // Set for any read failure, an overlong line included: a reply arriving late would otherwise
      // be taken as the answer to the next command.
      closed = true;
      return std::unexpected(reply.error());
    }
    auto response = protocol::decode_response(*reply);
    // The bad line was read whole, so the stream is still in step and the connection stays open.
    if (!response) return std::unexpected(invalid_reply(*reply));
    return std::move(*response);
  }

  // As call(), with an Error reply turned into an ErrorReply error.
  std::expected<Response, ClientError> call_ok(const Command& command) {
    auto response = call(command);
    if (response && response->status == ResponseStatus::Error) {
      // An Error reply without a message gives an empty reason.
      return std::unexpected(
          ClientError{ClientError::Kind::ErrorReply, response->message.value_or("")});
    }
    return response;
  }
};

Client::Client(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Connection to
// destroy it. A moved-from Client holds no connection and must not be asked for anything.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, ClientError> Client::connect(std::string_view host, std::uint16_t port,
                                                   std::chrono::milliseconds timeout) {
  auto stream = platform::TcpStream::connect(host, port, timeout);
  if (!stream) {
    const auto kind = platform::is_timeout(stream.error()) ? ClientError::Kind::TimedOut
                                                           : ClientError::Kind::CannotConnect;
    return std::unexpected(ClientError{kind, platform::describe(stream.error())});
  }
  // Must come before any command is written; on failure the local stream is destroyed and no
  // Client is made.
  if (auto checked = check_daemon_user(*stream, port); !checked) {
    return std::unexpected(checked.error());
  }
  return Client(std::make_unique<Connection>(
      Connection{std::move(*stream), ReplyReader(max_reply_line), {}, false}));
}

std::expected<void, ClientError> Client::ping() {
  auto response = connection_->call_ok({Action::Ping, std::nullopt});
  if (!response) return std::unexpected(response.error());
  // A missing message also compares unequal to "pong", so it is rejected too.
  if (response->message != "pong") return std::unexpected(invalid_reply(last_reply_line()));
  return {};
}

std::expected<Reservation, ClientError> Client::request_path() {
  auto response = connection_->call_ok({Action::RequestPath, std::nullopt});
  if (!response) return std::unexpected(response.error());
  // Both fields are dereferenced below, so this test has to come first.
  if (!response->message || !response->path) {
    return std::unexpected(invalid_reply(last_reply_line()));
  }
  // Runs before the path leaves this method, so create_reserved_file() never creates a file at an
  // unchecked path.
  if (auto checked = check_reserved_path(*response->message, *response->path); !checked) {
    return std::unexpected(invalid_reply(checked.error()));
  }
  return Reservation{std::move(*response->message), std::move(*response->path)};
}

std::expected<ReservedFile, ClientError> Client::create_reserved_file() {
  auto reservation = request_path();
  if (!reservation) return std::unexpected(reservation.error());
  auto file = platform::create_new_file(reservation->path);
  if (!file) {
    return std::unexpected(
        ClientError{ClientError::Kind::CannotCreate,
                    utf8_text(reservation->path) + ": " + platform::describe(file.error())});
  }
  // The raw handle gets its owner here; from now on ReservedFile closes it.
  return ReservedFile(std::move(*reservation), *file);
}

std::expected<std::optional<std::filesystem::path>, ClientError> Client::get_path(
    std::string_view key) {
  // Uses call(), since call_ok() would turn the "Key not found" answer into an error.
  auto response = connection_->call({Action::GetPath, std::string(key)});
  if (!response) return std::unexpected(response.error());
  // "Key not found" is an answer here; any other error reply is not.
  if (response->status == ResponseStatus::Error) {
    // Matches the daemon's exact wording; with any other text an unknown key becomes an
    // ErrorReply.
    if (response->message == "Key not found") return std::nullopt;
    return std::unexpected(
        ClientError{ClientError::Kind::ErrorReply, response->message.value_or("")});
  }
  if (!response->path) return std::unexpected(invalid_reply(last_reply_line()));
  // Checked against the key that was asked for, so a path belonging to another key is rejected.
  if (auto checked = check_reserved_path(key, *response->path); !checked) {
    return std::unexpected(invalid_reply(checked.error()));
  }
  return std::move(response->path);
}

std::expected<std::vector<std::string>, ClientError> Client::list_keys() {
  auto response = connection_->call_ok({Action::ListKeys, std::nullopt});
  if (!response) return std::unexpected(response.error());
  // Only an absent list is invalid; an empty one is a normal result.
  if (!response->keys) return std::unexpected(invalid_reply(last_reply_line()));
  return std::move(*response->keys);
}

std::expected<void, ClientError> Client::delete_key(std::string_view key) {
  auto response = connection_->call_ok({Action::Delete, std::string(key)});
  if (!response) return std::unexpected(response.error());
  return {};
}

std::expected<void, ClientError> Client::shutdown() {
  // Uses send() alone because call() would report the expected lack of a reply as an error.
  if (auto sent = connection_->send({Action::Shutdown, std::nullopt}); !sent) {
    return std::unexpected(sent.error());
  }
  auto reply = connection_->replies.next_line(connection_->stream);
  // Set whether or not a line came back, so later calls on this client fail with Closed.
  connection_->closed = true;
  if (reply) return std::unexpected(invalid_reply(*reply));  // it answered instead of exiting
  return {};
}

// The text belongs to the connection's reader: copy it before the next call or before the client
// goes away.
const std::string& Client::last_reply_line() const {
  return connection_->replies.last_line();
}

}  // namespace marblecove
