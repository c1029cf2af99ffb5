#include "marblecove/cli_arguments.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/stop_signals.hpp"

namespace marblecove::cli {

namespace {

// One row of the command table. The operand text does two jobs: it appears in the "needs a"
// message, and it decides which field of the Invocation gets the second word.
struct VerbName {
  std::string_view name;
  Verb verb;
  std::string_view operand;  // "KEY", "FILE", or empty for none
};

// A new command needs a row here, and an operand other than KEY or FILE would be demanded from the
// user but stored nowhere.
constexpr VerbName verbs[] = {
    {"ping", Verb::Ping, ""},   {"reserve", Verb::Reserve, ""},  {"get", Verb::Get, "KEY"},
    {"list", Verb::List, ""},   {"delete", Verb::Delete, "KEY"}, {"shutdown", Verb::Shutdown, ""},
    {"put", Verb::Put, "FILE"}, {"cat", Verb::Cat, "KEY"},       {"orphans", Verb::Orphans, ""},
};

// Names must match exactly: case counts and abbreviations are not found.
std::optional<VerbName> find_verb(std::string_view name) {
  for (const VerbName& entry : verbs) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

// "{before}'{word}'{after}". Built with append: g++ 12 warns wrongly about
// "literal" + std::string (GCC bug 105651).
UsageError usage_error(std::string_view before, std::string_view word,
                       std::string_view after = {}) {
  // With "unknown command " and pong this gives: unknown command 'pong'.
  std::string message(before);
  message.append("'").append(word).append("'").append(after);
  return UsageError{std::move(message)};
}

// A time-out in seconds, with a fraction if wanted ("2", "0.5"); 0 waits
// for ever. Nothing for anything else, or more than a day.
std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character it cannot use, so the check on `end` is what refuses
  // "2s". The negated comparison also refuses NaN, which `seconds < 0` would let through; the
  // upper limit refuses infinity and keeps the later cast in range.
  if (error != std::errc{} || end != text.data() + text.size() || !(seconds >= 0) ||
      seconds > 86'400) {
    return std::nullopt;
  }
  // A positive limit below a millisecond still limits.
  const auto milliseconds = static_cast<long long>(std::ceil(seconds * 1000));
  // Rounded up, 0.0004 s becomes 1 ms; cut off, it would become 0 and mean waiting for ever.
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

std::expected<Invocation, UsageError> parse_arguments(std::span<const std::string_view> arguments) {
  Invocation invocation;
  bool help = false;
  bool version = false;
  bool options_ended = false;
  bool directory_given = false;
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_ended || !argument.starts_with("-") || argument == "-") {
      words.push_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--json") {
      invocation.json = true;
    } else if (argument == "--quiet") {
      invocation.quiet = true;
    } else if (argument == "--create") {
      invocation.create = true;
    } else if (argument == "--delete") {
      invocation.delete_orphans = true;
    } else if (argument == "--dir" || argument.starts_with("--dir=")) {
      if (argument == "--dir") {
        if (++i == arguments.size()) return std::unexpected(UsageError{"--dir needs a DIR"});
        invocation.directory = arguments[i];
      } else {
        invocation.directory = argument.substr(6);
      }
      if (invocation.directory.empty()) return std::unexpected(UsageError{"--dir needs a DIR"});
      directory_given = true;
    } else if (argument == "--timeout") {
      if (i + 1 == arguments.size()) return std::unexpected(UsageError{"--timeout needs SECONDS"});
      const auto timeout = parse_timeout(arguments[++i]);
      if (!timeout) {
        return std::unexpected(
            usage_error("--timeout takes seconds from 0 to 86400, not ", arguments[i]));
      }
      invocation.timeout = *timeout;
    } else if (argument == "--wait") {
      invocation.wait = std::chrono::milliseconds::max();
    } else if (argument.starts_with("--wait=")) {
      const auto wait = parse_timeout(argument.substr(7));
      if (!wait) {
        return std::unexpected(
            usage_error("--wait takes seconds from 0 to 86400, not ", argument.substr(7)));
      }
      invocation.wait = *wait;
    } else if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version" || argument == "-V") {
      version = true;
    } else {
      return std::unexpected(usage_error("unknown option ", argument));
    }
  }
  if (help || version) {
    invocation.mode = help ? Invocation::Mode::Help : Invocation::Mode::Version;
    return invocation;
  }
  if (words.empty()) return std::unexpected(UsageError{"no command given"});
  const std::optional<VerbName> verb = find_verb(words.front());
  if (!verb) return std::unexpected(usage_error("unknown command ", words[0]));
  invocation.verb = verb->verb;
  const std::size_t expected_words = verb->operand.empty() ? 1 : 2;
  if (words.size() < expected_words) {
    std::string needs(" needs a ");
    needs.append(verb->operand);
    return std::unexpected(usage_error("", verb->name, needs));
  }
  if (words.size() > expected_words) {
    return std::unexpected(usage_error("unexpected argument ", words[expected_words]));
  }
  if (verb->operand == "KEY") invocation.key = words[1];
  if (verb->operand == "FILE") invocation.file = words[1];
  if (invocation.create && invocation.verb != Verb::Reserve) {
    return std::unexpected(UsageError{"--create goes with reserve only"});
  }
  if (invocation.wait && invocation.verb != Verb::Cat) {
    return std::unexpected(UsageError{"--wait goes with cat only"});
  }
  if ((invocation.delete_orphans || directory_given) && invocation.verb != Verb::Orphans) {
    return std::unexpected(UsageError{"--delete and --dir go with orphans only"});
  }
  if (invocation.json && (invocation.verb == Verb::Put || invocation.verb == Verb::Cat ||
                          invocation.verb == Verb::Orphans)) {
    return std::unexpected(usage_error("--json does not go with ", verb->name));
  }
  return invocation;
}

std::string usage_text() {
  std::string text = "usage: marblecove [--json] [--quiet] [--timeout SECONDS] COMMAND\n"
         "\n"
         "Talks to the marblecoved daemon on 127.0.0.1:56789.\n"
         "\n"
         "commands:\n"
         "  ping          check that the daemon answers (prints pong)\n"
         "  reserve       reserve a fresh file name (prints KEY<tab>PATH)\n"
         "  reserve --create\n"
         "                reserve a name and create its file, empty, mode 0600,\n"
         "                never over an existing file or link\n"
         "  get KEY       print the path recorded under KEY\n"
         "  list          print every recorded key, one per line\n"
         "  delete KEY    forget KEY and delete its file (prints nothing)\n"
         "  shutdown      end the daemon at once, leaving every file in place\n"
         "  put FILE      copy FILE (- for standard input), to its end, into a new\n"
         "                shared file and seal it (prints its KEY)\n"
         "  cat KEY       write the file recorded under KEY to standard output\n"
         "  cat --wait[=SECONDS] KEY\n"
         "                first wait (for ever, or SECONDS) for the file to exist and\n"
         "                be sealed\n"
         "  orphans [--delete] [--dir DIR]\n"
         "                list the files in the temporary directory (or DIR) named\n"
         "                like reserved files that the daemon does not record, as\n"
         "                SIZE<tab>PATH; --delete removes them (never through a link)\n"
         "                and prints removed<tab>SIZE<tab>PATH for each\n"
         "\n"
         "options:\n"
         "  --json        print the daemon's reply line unchanged\n"
         "  --quiet       no progress line (put and cat show one on a terminal)\n"
         "  --timeout SECONDS\n"
         "                give up when connecting, sending or a reply takes longer\n"
         "                (default 10; 0 waits for ever)\n"
         "  -h, --help    print this text\n"
         "  -V, --version print the version\n"
         "\n"
         "exit status: 0 success, 1 the daemon answered Error, 2 usage error,\n"
         "3 the daemon cannot be reached, closed the connection without a reply,\n"
         "did not answer in time or sent an invalid reply, 4 output could not be\n"
         "written, 5 a file could not be created, opened, read or deleted,\n"
         "6 the shared file shrank while cat read it, 7 out of memory,\n"
         "8 put's key no longer names the file it wrote (no key printed),\n"
         "9 cat --wait: the shared file was not sealed in time,\n";
  return text.append(platform::stop_status_rule("put", "its key deleted")).append("\n");
}

}  // namespace marblecove::cli
