#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marblecove::cli {

enum class Verb { Ping, Reserve, Get, List, Delete, Shutdown, Put, Cat, Orphans };

// What the command line asks for. `key` is set for Get, Delete and Cat,
// `file` for Put ("-" for standard input).
struct Invocation {
  enum class Mode { Run, Help, Version };
  Mode mode = Mode::Run;
  Verb verb = Verb::Ping;
  std::string key;
  bool json = false;    // print the reply line as the daemon sent it
  bool create = false;  // reserve: also create the file
  bool quiet = false;   // put, cat: no progress line, even on a terminal
  std::string file;
  bool delete_orphans = false;  // orphans --delete
  std::string directory;        // orphans --dir DIR; empty: the temporary directory
  // How long each wait for the daemon may take; zero waits for ever.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  // cat --wait[=SECONDS]: wait that long (bare: for ever) for the file to
  // exist and be sealed; nothing: read it as it is now.
  std::optional<std::chrono::milliseconds> wait;
};

// Why the command line cannot be carried out, for one line on standard error.
struct UsageError {
  std::string message;  // e.g. "unknown command 'pong'"
};

// Reads the arguments after the program name. Options (--json, --quiet, --create,
// --delete, --wait or --wait=SECONDS, --dir DIR or --dir=DIR, --timeout SECONDS, --help, --version)
// may stand before or after the command; --create goes with reserve only,
// --delete and --dir with orphans only, --wait with cat only; "--" ends them, so a key that starts
// with "--" can be given after it. --help and --version win over
// everything else that is well-formed.
std::expected<Invocation, UsageError> parse_arguments(std::span<const std::string_view> arguments);

// The usage text, ending with a line feed.
std::string usage_text();

}  // namespace marblecove::cli
