#include "service/http_guard.hpp"

#include <array>
#include <string>

#include "logging/log.hpp"
#include "service/endpoint_format.hpp"
#include "service/once_a_minute.hpp"

namespace marblecove::service {

namespace {

constexpr std::array<std::string_view, 9> http_methods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

constexpr std::string_view host_header = "host:";

// One warning a minute at most: a page that keeps trying must not flood the
// console.
OnceAMinute warnings;

bool is_ascii_lower_case_equal(std::string_view text, std::string_view lower_case) {
  if (text.size() != lower_case.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != lower_case[i]) return false;
  }
  return true;
}

}  // namespace

bool opens_http_request(std::string_view trimmed_line) {
  for (std::string_view method : http_methods) {
    if (trimmed_line.size() > method.size() && trimmed_line.starts_with(method) &&
        trimmed_line[method.size()] == ' ') {
      return true;
    }
  }
  return is_ascii_lower_case_equal(trimmed_line.substr(0, host_header.size()), host_header);
}

void warn_of_http_request(const ConnectionSocket& stream) {
  if (!logging::level_enabled(logging::LogLevel::Warn) || !warnings.take()) return;
  std::error_code error;
  const asio::ip::tcp::endpoint peer = stream.remote_endpoint(error);
  // A client that has already gone has no address left to show.
  const std::string who = error ? std::string("a client that has gone") : fmt::format("{}", peer);
  logging::log_message(logging::LogLevel::Warn, logging::daemon_target,
                       "Closed the connection from {}: it sent an HTTP request, which may come "
                       "from a web page trying to reach the daemon (shown at most once a minute)",
                       who);
}

}  // namespace marblecove::service
