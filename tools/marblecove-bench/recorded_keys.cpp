#include "marblecove-bench/recorded_keys.hpp"

#include <string_view>

#include "client/reply_reader.hpp"
#include "platform/tcp_stream.hpp"
#include "protocol/decode_response.hpp"
#include "protocol/encode_command.hpp"

namespace marblecove::bench {

namespace {

using protocol::Action;

// Sends every line at once and calls on_reply(i, line) for each of the
// `count` reply lines (without line feed). Fails when the connection ends first.
template <typename OnReply>
std::expected<void, std::string> exchange(const std::string& host, std::uint16_t port,
                                          const std::string& lines, std::size_t count,
                                          OnReply on_reply) {
  auto stream = platform::TcpStream::connect(host, port);
  if (!stream) return std::unexpected("cannot connect: " + platform::describe(stream.error()));
  if (auto sent = stream->send_all(lines); !sent) {
    return std::unexpected("cannot send: " + platform::describe(sent.error()));
  }
  ReplyReader replies;
  for (std::size_t i = 0; i < count; ++i) {
    auto line = replies.next_line(*stream);
    if (!line) return std::unexpected("the server closed the connection");
    if (!on_reply(i, *line)) return std::unexpected("unexpected reply: " + std::string(*line));
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> reserve_keys(const std::string& host,
                                                                  std::uint16_t port,
                                                                  std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "{\"action\":\"RequestPath\"}\n";
  std::vector<std::string> keys(count);
  auto done = exchange(host, port, lines, count, [&keys](std::size_t i, std::string_view line) {
    auto response = protocol::decode_response(line);
    if (!response || response->status != protocol::ResponseStatus::Ok || !response->message) {
      return false;
    }
    keys[i] = std::move(*response->message);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return keys;
}

std::expected<void, std::string> delete_keys(const std::string& host, std::uint16_t port,
                                             const std::vector<std::string>& keys) {
  std::string lines;
  for (const std::string& key : keys) {
    (void)protocol::encode_command({Action::Delete, key}, lines);
    lines.push_back('\n');
  }
  return exchange(host, port, lines, keys.size(),
                  [](std::size_t, std::string_view line) { return !line.empty(); });
}

}  // namespace marblecove::bench
