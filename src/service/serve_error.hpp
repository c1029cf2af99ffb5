#pragma once

namespace marblecove::service {

// Why serving one connection ended before its client closed it. Never sent
// to the client: the client only sees the connection close.
enum class ServeError {
  MissingKey,   // a command that needs a key came without one
  Io,           // reading or writing the socket failed
  InvalidUtf8,  // a line that is not UTF-8
  LineTooLong,  // a line longer than the reader's bound
  Unencodable,  // a reply that has no JSON form
  Unavailable,  // the system could not provide what a command needs
  HttpRequest,  // the client sent an HTTP request (logged, rate-limited)
  Shutdown,     // a Shutdown command: the process ends once earlier replies are out
};

}  // namespace marblecove::service
