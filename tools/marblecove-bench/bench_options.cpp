#include "marblecove-bench/bench_options.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace marblecove::bench {

namespace {

// Read in both directions, by parse_tests and by test_name. TestKind::Line is left out on purpose
// of lookup: "-t line" is refused, as that test needs the text from --line.
constexpr std::pair<std::string_view, TestKind> test_names[] = {
    {"ping", TestKind::Ping}, {"reserve", TestKind::Reserve}, {"get", TestKind::Get},
    {"list", TestKind::List}, {"delete", TestKind::Delete},   {"mixed", TestKind::Mixed},
};

std::unexpected<OptionError> fail(std::string message) {
  return std::unexpected(OptionError{std::move(message)});
}

// The whole text must be one decimal number: "12x", "-1", an empty text and a number too big for
// size_t all give nothing, as does a value below `minimum`.
std::optional<std::size_t> parse_count(std::string_view text, std::size_t minimum) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < minimum) {
    return std::nullopt;
  }
  return value;
}

// Keeps the order given and any duplicates, so "get,ping,get" yields three tests. An unknown or
// empty name refuses the whole list, as in "ping,,get", but one trailing comma is accepted because
// the rest is then empty and the loop ends.
std::optional<std::vector<TestKind>> parse_tests(std::string_view list) {
  std::vector<TestKind> tests;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    bool known = false;
    for (const auto& [candidate, kind] : test_names) {
      if (candidate == name) tests.push_back(kind), known = true;
    }
    if (!known) return std::nullopt;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  if (tests.empty()) return std::nullopt;
  return tests;
}

// The options followed by a value; anything else that is not a flag is
// unknown, also as the last argument.
bool takes_value(std::string_view option) {
  constexpr std::string_view with_value[] = {
      "-c",        "-P",     "-n",     "-d",       "-t", "--line", "--reply-lines",
      "--timeout", "--host", "--port", "--threads"};
  return std::find(std::begin(with_value), std::end(with_value), option) != std::end(with_value);
}

std::string resolve_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    switch (text[++i]) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        // Unknown escapes keep their backslash: \q stays two characters.
        out.push_back('\\'), out.push_back(text[i]);
    }
  }
  // Even an empty text comes out as one line feed, so a given --line never leaves options.line
  // empty, which is how parse_bench_options detects it.
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

}  // namespace

std::string_view test_name(TestKind kind) {
  if (kind == TestKind::Line) return "line";
  for (const auto& [name, candidate] : test_names) {
    if (candidate == kind) return name;
  }
  return "?";
}

std::expected<BenchOptions, OptionError> parse_bench_options(
    std::span<const std::string_view> arguments) {
  BenchOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view option = arguments[i];
    if (option == "-h" || option == "--help") {
      options.help = true;
      continue;
    }
    if (option == "--csv") {
      options.csv = true;
      continue;
    }
    if (option == "--reconnect") {
      options.reconnect = true;
      continue;
    }
    if (option == "--keep") {
      options.keep = true;
      continue;
    }
    if (option == "-V" || option == "--version") {
      options.version = true;
      continue;
    }
    if (!takes_value(option)) return fail("unknown option '" + std::string(option) + "'");
    if (i + 1 == arguments.size())
      return fail("option '" + std::string(option) + "' needs a value");
    const std::string_view value = arguments[++i];
    const auto bad_value = [&] {
      return fail("invalid value '" + std::string(value) + "' for " + std::string(option));
    };
    if (option == "-c" || option == "-P" || option == "-n" || option == "--threads" ||
        option == "--reply-lines" || option == "--port" || option == "-d" ||
        option == "--timeout") {
      const auto count = parse_count(value, 1);
      if (!count) return bad_value();
      if (option == "-c") options.connections = *count;
      if (option == "-P") options.pipeline = *count;
      if (option == "-n") options.requests = *count, options.duration.reset();
      if (option == "-d") options.duration = std::chrono::seconds(*count);
      if (option == "--timeout") options.reply_timeout = std::chrono::seconds(*count);
      if (option == "--threads") options.threads = *count;
      if (option == "--reply-lines") options.reply_lines = *count;
      if (option == "--port") {
        if (*count > 65535) return bad_value();
        options.port = static_cast<std::uint16_t>(*count);
      }
    } else if (option == "-t") {
      auto tests = parse_tests(value);
      if (!tests) return bad_value();
      options.tests = std::move(*tests);
    } else if (option == "--line") {
      options.line = resolve_escapes(value);
    } else if (option == "--host") {
      options.host = value;
    }
  }
  if (!options.line.empty()) options.tests = {TestKind::Line};
  if (options.reconnect && options.pipeline > 1)
    return fail("--reconnect sends one request per connection: -P must be 1");
  return options;
}

std::string_view bench_usage_text() {
  return "usage: marblecove-bench [options]\n"
         "\n"
         "Loads a line-protocol server and reports requests per second, latency and\n"
         "its own CPU time (user + system, per request and as a share of one core).\n"
         "\n"
         "  -c N             connections (default 50)\n"
         "  -P N             pipeline depth: requests sent before waiting (default 1)\n"
         "  -n N             total requests per test (default 100000)\n"
         "  -d SECONDS       run each test this long instead of -n\n"
         "  -t LIST          tests, comma-separated: ping, reserve, get, list, delete,\n"
         "                   mixed (reserve, get, delete cycles) (default ping)\n"
         "  --line TEXT      send TEXT (\\r \\n \\t \\\\ resolved) and count reply lines,\n"
         "                   for any line-protocol server; the first {seq} in TEXT\n"
         "                   becomes a name unique in the run (\"C.N\", connection and\n"
         "                   request), e.g. 'SET key:{seq} v\\r\\n' sets a new key each time\n"
         "  --reply-lines N  lines in one reply to --line (default 1)\n"
         "  --timeout SECONDS  give up on replies not in this long after their request\n"
         "                   (default 5); with -d, at most a second after the end\n"
         "  --host ADDRESS   IPv4 address (default 127.0.0.1)\n"
         "  --port N         port (default 56789)\n"
         "  --reconnect      open a new connection for each request and close it\n"
         "                   after the reply (with -P 1); -c connections at a time\n"
         "  --threads N      event-loop threads (default 1)\n"
         "  --keep           leave the keys the run reserved recorded (by default they\n"
         "                   are deleted when each test ends, outside its time)\n"
         "  --csv            print one CSV row per test\n"
         "  -h, --help       print this text\n"
         "  -V, --version    print the version\n"
         "\n"
         "exit status: 0 clean run, 1 errors, dropped connections or missing replies,\n"
         "2 usage error, 3 no connection could be made, 4 output could not be written\n";
}

}  // namespace marblecove::bench
