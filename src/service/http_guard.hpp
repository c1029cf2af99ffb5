#pragma once

#include <string_view>

#include "service/connection_io.hpp"

namespace marblecove::service {

// True when a trimmed line opens an HTTP request: an HTTP method in capitals
// followed by a space ("POST / HTTP/1.1"), or a Host header in any case. A
// web page can make the user's browser send such a request to the daemon,
// with command lines in its body; no command can begin this way, so the
// connection ends at that line and nothing after it is carried out.
bool opens_http_request(std::string_view trimmed_line);

// Logs a warning naming the peer of `stream`, which sent an HTTP request; at
// most once a minute for the whole process, the others within the minute are
// dropped. Any thread.
void warn_of_http_request(const ConnectionSocket& stream);

}  // namespace marblecove::service
