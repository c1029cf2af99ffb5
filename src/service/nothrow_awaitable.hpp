#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace marblecove::service {

// Completion token for network waits: the error comes back as a value in a
// tuple (end of stream and a reset peer are normal endings, not exceptions).
inline constexpr auto use_nothrow_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace marblecove::service
