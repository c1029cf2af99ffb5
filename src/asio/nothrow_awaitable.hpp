#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace marblecove {

// The completion token for every network wait in a coroutine: the error
// comes back as a value at the head of a tuple, never as an exception (end of
// stream, a reset peer or a cancelled wait are normal endings). `Executor` is
// the coroutine's executor type.
template <typename Executor = asio::any_io_executor>
inline constexpr auto use_nothrow_awaitable =
    asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{});

}  // namespace marblecove
