#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <expected>
#include <string>

#include "main/daemon_error.hpp"
#include "main/worker_pool.hpp"

namespace marblecove {

// The text the daemon binds and announces.
inline constexpr const char* listen_host = "127.0.0.1";
inline constexpr unsigned short listen_port = 56789;

// The main task: sets up logging, binds the listener, announces itself and
// has the first of `workers` accept connections until Ctrl+C, then stops
// `workers` and deletes every recorded file. Connection tasks run on
// `workers`. Completes with the failure when the listener cannot be bound;
// otherwise with success after the clean-up. Runs on a single-threaded
// context, which waits for Ctrl+C.
asio::awaitable<std::expected<void, DaemonError>> run_daemon(WorkerPool& workers);

}  // namespace marblecove
