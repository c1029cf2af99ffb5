#include "marblecove-bench/workload.hpp"

#include "protocol/command.hpp"
#include "protocol/decode_response.hpp"
#include "protocol/encode_command.hpp"

namespace marblecove::bench {

namespace {

using protocol::Action;

constexpr std::string_view pong_line = R"({"status":"Ok","message":"pong","path":null,"keys":null})"
                                       "\n";
constexpr std::string_view ok_prefix = R"({"status":"Ok",)";

void append_command(std::string& out, Action action, std::string_view key) {
  (void)protocol::encode_command({action, std::string(key)}, out);  // keys here are ASCII
  out.push_back('\n');
}

}  // namespace

Script::Script(const Workload& workload, std::size_t connection_index)
    : workload_(workload), next_(connection_index) {}

void Script::append_requests(std::string& out, std::size_t count) {
  if (workload_.kind == TestKind::Get) {
    for (std::size_t i = 0; i < count; ++i) {
      out += workload_.get_lines[next_++ % workload_.get_lines.size()];
    }
    return;
  }
  if (workload_.kind != TestKind::Mixed) {
    for (std::size_t i = 0; i < count; ++i) out += workload_.fixed_line;
    return;
  }
  if (step_ == 0) {
    keys_.assign(count, std::string());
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
        if (reply.ends_with('\n')) reply.remove_suffix(1);
        auto response = protocol::decode_response(reply);
        if (!response || response->status != protocol::ResponseStatus::Ok || !response->message) {
          return false;
        }
        keys_[i] = std::move(*response->message);
        return true;
      }
      return reply.starts_with(ok_prefix);
    default:
      return reply.starts_with(ok_prefix);
  }
}

void Script::finish_batch() {
  if (workload_.kind == TestKind::Mixed) step_ = (step_ + 1) % 3;
}

}  // namespace marblecove::bench
