#pragma once

#include <cstdio>

#include "client/client.hpp"
#include "common/checked_output.hpp"
#include "marblecove/cli_arguments.hpp"

namespace marblecove::cli {

// put FILE|-: copies the file (or standard input) into a new shared file,
// piece by piece to the end of the input whatever size it claims, and prints
// its key; the shared file is as long as what was read. When the copy fails
// after the name was reserved, or the key cannot be written out, the key is
// deleted again. Shows a progress line on a terminal unless quiet. Returns
// the exit status.
int run_put(Client& client, const Invocation& invocation, tools::CheckedOutput& out,
            std::FILE* err);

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
