/*
 * Lets fmt print TCP endpoints, inheriting only the placeholder parsing from the string_view
 * formatter and writing the text itself.
 */
#pragma once

#include <fmt/format.h>

#include <asio/ip/tcp.hpp>

// Formats a TCP endpoint as "127.0.0.1:50312", only when a record is
// actually written.
template <>
struct fmt::formatter<asio::ip::tcp::endpoint> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const asio::ip::tcp::endpoint& endpoint, FormatContext& context) const {
    if (endpoint.address().is_v4()) {
      const auto bytes = endpoint.address().to_v4().to_bytes();
      return fmt::format_to(context.out(), "{}.{}.{}.{}:{}", bytes[0], bytes[1], bytes[2], bytes[3],
                            endpoint.port());
    }
    // An IPv6 address contains colons itself; the brackets set the port apart, as in
    // "[::1]:50312".
    return fmt::format_to(context.out(), "[{}]:{}", endpoint.address().to_string(),
                          endpoint.port());
  }
};
