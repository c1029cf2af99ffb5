#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "asio/nothrow_awaitable.hpp"

namespace marblecove::service {

// Connections run on an io_context and name its executor type directly
// rather than the type-erased asio::any_io_executor: every socket, pending
// operation and coroutine frame carries one or more executors, and the
// concrete one is 8 bytes instead of 56, which an idle connection feels.
using ConnectionExecutor = asio::io_context::executor_type;
using ConnectionSocket = asio::basic_stream_socket<asio::ip::tcp, ConnectionExecutor>;
template <typename T>
using ConnectionTask = asio::awaitable<T, ConnectionExecutor>;

}  // namespace marblecove::service
