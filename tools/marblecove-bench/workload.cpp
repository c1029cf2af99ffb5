#include "marblecove-bench/workload.hpp"

#include <algorithm>

#include "client/line_buffer.hpp"
#include "protocol/command.hpp"
#include "protocol/decode_response.hpp"
#include "protocol/encode_command.hpp"

namespace marblecove::bench {

namespace {

using protocol::Action;

constexpr std::string_view pong_line = R"({"status":"Ok","message":"pong","path":null,"keys":null})"
                                       "\n";
constexpr std::string_view ok_prefix = R"({"status":"Ok",)";
// A RequestPath reply as the daemon writes it, up to its key (36 characters).
constexpr std::string_view reserved_prefix = R"({"status":"Ok","message":")";
constexpr std::size_t key_length = 36;

void append_command(std::string& out, Action action, std::string_view key) {
  (void)protocol::encode_command({action, std::string(key)}, out);  // keys here are ASCII
  out.push_back('\n');
}

}  // namespace

// Starting at the connection's own index spreads the connections over different get lines.
Script::Script(const Workload& workload, std::size_t connection_index)
    : workload_(workload), next_(connection_index), connection_index_(connection_index) {}

std::size_t Script::requests_per_turn(std::size_t pipeline) const {
  // At depth 4 a mixed turn asks for 12 requests, sent as three batches of 4.
  return workload_.kind == TestKind::Mixed ? 3 * pipeline : pipeline;
}

void Script::start_turn(std::size_t granted) {
  step_ = 0;
  if (workload_.kind != TestKind::Mixed) {
    step_sizes_[0] = granted;
    return;
  }
  // Reserves first, so that every get and delete has its key.
  step_sizes_[0] = (granted + 2) / 3;
  // The three sizes add up to `granted`: 8 splits into 3, 3 and 2, 7 into 3, 2 and 2, and 1 into
  // 1, 0 and 0.
  step_sizes_[1] = (granted + 1) / 3;
  step_sizes_[2] = granted / 3;
  // This drops the keys of the turn before, so leftover_keys() has to be read before another turn
  // starts.
  keys_.assign(step_sizes_[0], std::string());
}

std::size_t Script::batch_size() const {
  return step_ < 3 ? step_sizes_[step_] : 0;
}

void Script::append_requests(std::string& out) {
  const std::size_t count = batch_size();
  if (workload_.kind == TestKind::Get) {
    for (std::size_t i = 0; i < count; ++i) {
      // get_lines must not be empty here, as the modulo would divide by zero.
      out += workload_.get_lines[next_++ % workload_.get_lines.size()];
    }
    return;
  }
  // Connection 2 puts 2.0, 2.1 and so on between the two parts; the count runs on across turns.
  if (workload_.sequenced_line) {
    const auto& [before, after] = *workload_.sequenced_line;
    for (std::size_t i = 0; i < count; ++i) {
      out += before;
      out += std::to_string(connection_index_);
      out.push_back('.');
      out += std::to_string(sequence_++);
      out += after;
    }
    return;
  }
  if (workload_.kind != TestKind::Mixed) {
    for (std::size_t i = 0; i < count; ++i) out += workload_.fixed_line;
    return;
  }
  if (step_ == 0) {
    for (std::size_t i = 0; i < count; ++i) out += "{\"action\":\"RequestPath\"}\n";
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    append_command(out, step_ == 1 ? Action::GetPath : Action::Delete, keys_[i]);
  }
}

bool Script::accept_reply(std::size_t i, std::string_view reply) {
  switch (workload_.kind) {
    case TestKind::Line:
      return true;
    case TestKind::Ping:
      return reply == pong_line;
    case TestKind::Mixed:
      if (step_ == 0) {
        auto response = protocol::decode_response(without_line_end(reply));
        if (!response || response->status != protocol::ResponseStatus::Ok || !response->message) {
          return false;
        }
        keys_[i] = std::move(*response->message);
        return true;
      }
      return reply.starts_with(ok_prefix);
    case TestKind::Reserve:
      // Each key is kept, so that the run's reservations can be deleted
      // after it; read from its place in the reply, which costs no decoding.
      if (!reply.starts_with(reserved_prefix) ||
          reply.size() < reserved_prefix.size() + key_length) {
        return false;
      }
      reserved_.emplace_back(reply.substr(reserved_prefix.size(), key_length));
      return true;
    default:
      return reply.starts_with(ok_prefix);
  }
}

void Script::finish_batch() {
  // Other kinds have a single batch, so step 3, past the last one, ends the turn.
  if (workload_.kind != TestKind::Mixed) {
    step_ = 3;
    return;
  }
  // Deletes used the first keys, so only those go: of 3 reserved and 2 deleted, the third stays.
  if (step_ == 2)
    keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(step_sizes_[2], keys_.size())));
  // Empty batches are skipped, as in_turn() would take one for the end; a turn of 1 goes from step
  // 0 straight to 3.
  do {
    ++step_;
  } while (step_ < 3 && step_sizes_[step_] == 0);
}

std::vector<std::string> Script::leftover_keys() const {
  std::vector<std::string> keys = reserved_;
  for (const std::string& key : keys_) {
    if (!key.empty()) keys.push_back(key);
  }
  return keys;
}

}  // namespace marblecove::bench
