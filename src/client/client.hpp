#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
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
  };

  Kind kind;
  std::string reason;
};

// One line of text for a person: "cannot connect: Connection refused (os error 111)".
std::string describe(const ClientError& error);

// A name the daemon has reserved: the key that stands for it and the file path.
struct Reservation {
  std::string key;
  std::filesystem::path path;
};

// A blocking client of the marblecoved daemon over one TCP connection. Each
// call sends one command line and waits for its reply line; calls on one
// client must not overlap (one thread at a time). After a Closed error the
// connection is gone and every later call fails with Closed too.
class Client {
 public:
  static constexpr std::string_view default_host = "127.0.0.1";
  static constexpr std::uint16_t default_port = 56789;

  // Connects to the daemon; `host` is an IPv4 address in dotted form.
  static std::expected<Client, ClientError> connect(std::string_view host = default_host,
                                                    std::uint16_t port = default_port);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Succeeds on the daemon's "pong".
  std::expected<void, ClientError> ping();

  // Reserves a fresh file name; the caller creates the file.
  std::expected<Reservation, ClientError> request_path();

  // The path recorded under `key`; nothing when the daemon does not know it.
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

  std::unique_ptr<Connection> connection_;
};

}  // namespace marblecove
