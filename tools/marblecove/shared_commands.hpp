#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>

#include "client/client.hpp"
#include "common/checked_output.hpp"
#include "marblecove/cli_arguments.hpp"
#include "platform/file_stream.hpp"

namespace marblecove::cli {

// put FILE|-: the input, opened and looked at before anything is asked of
// the daemon, so that an input that cannot be read fails first.
struct PutInput {
  std::optional<platform::OpenFile> opened;  // empty for standard input
  platform::NativeFile native = 0;
  std::string name;  // for messages: the file's name, or "standard input"
  std::optional<std::uint64_t> expected_size;
};

// Opens put's input and catches the requests to stop (Ctrl+C, SIGTERM, a
// closed terminal; platform/stop_signals.hpp) for run_put. On failure the
// message is on `err` and the exit status is the error.
std::expected<PutInput, int> open_put_input(const Invocation& invocation, std::FILE* err);

// put FILE|-: copies the input into a new shared file, piece by piece to
// the end of the input whatever size it claims, and prints its key; the
// shared file is as long as what was read. When the file cannot be created
// or the copy fails after the name was reserved, or the key cannot be
// written out, the key is deleted again; a stop requested meanwhile deletes
// it too, says so on `err` and gives exit_stopped_base + the signal's
// number. Before the key is printed, the daemon must still record it with
// its path and the file there must be the one written (exit_key_lost
// otherwise). Shows a progress line on a terminal unless quiet. Returns the
// exit status.
int run_put(Client& client, const PutInput& input, const Invocation& invocation,
            tools::CheckedOutput& out, std::FILE* err);

// cat KEY: writes the file recorded under KEY to `out`, unchanged, reading
// it (never mapping it) to its end; exit_file_shrank when it ended before
// the size it had when opened. Shows a progress line on a terminal unless
// quiet.
int run_cat(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
            std::FILE* err);

// orphans [--delete] [--dir DIR]: lists, as "SIZE<tab>PATH", the regular
// files in the directory named "marblecove_" and a key in the daemon's form
// whose key the daemon does not record. The directory is read before the
// keys are asked for, so that a file reserved and created in between is
// never taken for an orphan. Links and anything but regular files are left
// alone; --delete removes each orphan itself, never what a link names, and
// prints "removed<tab>SIZE<tab>PATH" for it, or the reason on `err`.
int run_orphans(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
                std::FILE* err);

}  // namespace marblecove::cli
