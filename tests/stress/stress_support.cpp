/*
 * Gives the stress tests their shared means of talking to the daemon and measuring it. Requests
 * are built and replies taken apart as exact text, so a reply with a different field order or
 * spacing counts as wrong. Parsers return nullopt for such a line, which callers can tell apart
 * from a valid but empty result. The remaining helpers raise the descriptor limit and turn clock
 * readings and samples into figures.
 */
#include "stress/stress_support.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "e2e/daemon_process.hpp"

namespace marblecove::stress {

bool raise_descriptor_limit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_max < wanted) {
    // Only a privileged process may raise its hard limit; the daemon, started
    // from here, inherits the raised one.
    rlimit raised{wanted, wanted};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return true;
  }
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // With a hard limit of 4096 that could not be raised and 10,100 wanted, the soft value is 4096
  // and the result is false.
  return limit.rlim_cur >= wanted;
}

std::optional<testing::TestClient> connect_to_daemon() {
  return testing::TestClient::connect(testing::DaemonProcess::port);
}

std::string get_path_line(std::string_view key) {
  return "{\"action\":\"GetPath\",\"key\":\"" + std::string(key) + "\"}\n";
}

std::string delete_line(std::string_view key) {
  return "{\"action\":\"Delete\",\"key\":\"" + std::string(key) + "\"}\n";
}

std::string path_reply(std::string_view path) {
  return "{\"status\":\"Ok\",\"message\":null,\"path\":\"" + std::string(path) +
         "\",\"keys\":null}\n";
}

std::optional<Reservation> parse_reservation(std::string_view reply) {
  constexpr std::string_view head = "{\"status\":\"Ok\",\"message\":\"";
  constexpr std::string_view middle = "\",\"path\":\"";
  constexpr std::string_view tail = "\",\"keys\":null}\n";
  // Once both ends match, only the part between them is left to split, and the view shrinks
  // without copying.
  if (!reply.starts_with(head) || !reply.ends_with(tail)) return std::nullopt;
  reply.remove_prefix(head.size());
  reply.remove_suffix(tail.size());
  const auto split = reply.find(middle);
  if (split == std::string_view::npos) return std::nullopt;
  return Reservation{std::string(reply.substr(0, split)),
                     std::string(reply.substr(split + middle.size()))};
}

std::optional<std::vector<std::string>> parse_keys(std::string_view reply) {
  constexpr std::string_view head = "{\"status\":\"Ok\",\"message\":null,\"path\":null,\"keys\":[";
  constexpr std::string_view tail = "]}\n";
  if (!reply.starts_with(head) || !reply.ends_with(tail)) return std::nullopt;
  reply.remove_prefix(head.size());
  reply.remove_suffix(tail.size());
  std::vector<std::string> keys;
  // Each round drops a leading comma, then takes one quoted key and cuts it off the front. An
  // empty list skips the loop and gives an empty vector, not nullopt.
  while (!reply.empty()) {
    if (reply.front() == ',') reply.remove_prefix(1);
    if (reply.size() < 2 || reply.front() != '"') return std::nullopt;
    const auto close = reply.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    keys.emplace_back(reply.substr(1, close - 1));
    reply.remove_prefix(close + 1);
  }
  return keys;
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // The index is rounded down: 200 samples at 0.99 give 0.99 * 199 = 197.01, so element 197 of the
  // sorted copy. Using size minus one keeps a fraction of 1 on the last element.
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[index];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<std::vector<std::string>> list_recorded_keys() {
  auto checker = connect_to_daemon();
  if (!checker) return std::nullopt;
  return parse_keys(checker->request(list_keys_line).value_or(""));
}

}  // namespace marblecove::stress
