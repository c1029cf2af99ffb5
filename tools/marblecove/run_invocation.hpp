#pragma once

#include <cstdio>
#include <string_view>

#include "client/client.hpp"
#include "common/checked_output.hpp"
#include "common/usage_error.hpp"
#include "marblecove/cli_arguments.hpp"

namespace marblecove::cli {

inline constexpr int exit_success = 0;
inline constexpr int exit_error_reply = 1;  // the daemon answered Error
inline constexpr int exit_usage = tools::exit_usage;
inline constexpr int exit_unreachable = 3;  // no connection, or no reply on it
inline constexpr int exit_write_error = tools::exit_write_error;
// A file could not be created (reserve --create, put), opened or read (put,
// cat) or deleted (orphans --delete).
inline constexpr int exit_file_error = 5;
// cat: the shared file became shorter while it was read (another process
// cut it short); what was read has been written.
inline constexpr int exit_file_shrank = 6;
// This machine failed the CLI itself: out of memory.
inline constexpr int exit_local_failure = 7;
// put: the key no longer names the file put wrote (the daemon deleted it,
// or no longer records the key, during the copy); no key was printed.
inline constexpr int exit_key_lost = 8;
// put stopped by a signal (Ctrl+C, SIGTERM, SIGHUP): this plus its number,
// as a shell reports a command that a signal ended.
inline constexpr int exit_stopped_base = 128;
// cat --wait: the shared file was not sealed in time.
inline constexpr int exit_not_ready = 9;

// Connects to the daemon at host:port, sends the one command `invocation`
// names and prints the outcome: results on `out`, failures on `err` as
// "marblecove: ...". Returns the exit status; the caller still finishes `out`.
// Only for Mode::Run.
// Reports a failed client call on `err` and gives its exit status.
int report_failure(const ClientError& error, const Invocation& invocation, std::FILE* err);

// Writes `text` to `stream` as it is.
void print(std::FILE* stream, std::string_view text);

int run_invocation(const Invocation& invocation, std::string_view host, unsigned short port,
                   tools::CheckedOutput& out, std::FILE* err);

}  // namespace marblecove::cli
