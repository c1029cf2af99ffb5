#pragma once

#include <string_view>
#include <system_error>

namespace marblecove::service {

// Why serving one connection ended early. Never sent to the client and never
// logged: the client only sees the connection close.
struct ServeError {
  enum class Kind {
    MissingKey,   // a command that needs a key came without one
    Io,           // reading or writing the socket failed
    InvalidUtf8,  // a line that is not UTF-8
    LineTooLong,  // a line longer than the reader's bound
    Unencodable,  // a reply that has no JSON form
    Unavailable,  // the system could not provide what a command needs
  };

  Kind kind;
  std::string_view message;  // static text, e.g. "'GetPath' requires 'key'"
  std::error_code io_error;  // set for Kind::Io

  static ServeError io(std::error_code error) { return {Kind::Io, "socket failure", error}; }
};

}  // namespace marblecove::service
