#pragma once

#include <fmt/format.h>

#include <asio/ip/tcp.hpp>

// Formats a TCP endpoint as "127.0.0.1:50312", only when a record is
// actually written. The daemon listens on IPv4 only, so every peer has that
// form.
template <>
struct fmt::formatter<asio::ip::tcp::endpoint> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const asio::ip::tcp::endpoint& endpoint, FormatContext& context) const {
    return fmt::format_to(context.out(), "{}:{}", endpoint.address().to_string(), endpoint.port());
  }
};
