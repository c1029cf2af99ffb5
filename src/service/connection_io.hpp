#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

namespace marblecove::service {

// Connections run on an io_context and name its executor type directly
// rather than the type-erased asio::any_io_executor: every socket, pending
// operation and coroutine frame carries one or more executors, and the
// concrete one is 8 bytes instead of 56, which an idle connection feels.
using ConnectionExecutor = asio::io_context::executor_type;
using ConnectionSocket = asio::basic_stream_socket<asio::ip::tcp, ConnectionExecutor>;
template <typename T>
using ConnectionTask = asio::awaitable<T, ConnectionExecutor>;

// Completion token for network waits: the error comes back as a value in a
// tuple (end of stream and a reset peer are normal endings, not exceptions).
inline constexpr auto use_nothrow_awaitable =
    asio::experimental::as_tuple(asio::use_awaitable_t<ConnectionExecutor>{});

}  // namespace marblecove::service
