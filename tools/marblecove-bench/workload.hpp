#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marblecove-bench/bench_options.hpp"

namespace marblecove::bench {

// What the connections of one test send, and how a reply is judged. Shared
// read-only by every connection; per-connection state lives in Script.
struct Workload {
  TestKind kind = TestKind::Ping;
  std::string fixed_line;              // every test but get and mixed
  std::vector<std::string> get_lines;  // get: one line per recorded key
  std::size_t reply_lines = 1;
};

// One connection's position in its workload.
class Script {
 public:
  Script(const Workload& workload, std::size_t connection_index);

  // True between the steps of a mixed cycle: its reserve, get and delete
  // steps go out as three batches of the same size under one claim.
  bool mid_cycle() const { return step_ != 0; }

  // Appends `count` request lines of the current step to `out`.
  void append_requests(std::string& out, std::size_t count);

  // Judges the reply (its lines joined, line feeds kept) to the i-th request
  // of the current batch; false counts as an error.
  bool accept_reply(std::size_t i, std::string_view reply);

  // Moves on once every reply of the batch is in.
  void finish_batch();

 private:
  const Workload& workload_;
  std::size_t next_ = 0;           // round-robin position in get_lines
  int step_ = 0;                   // mixed: 0 reserve, 1 get, 2 delete
  std::vector<std::string> keys_;  // mixed: keys reserved by the current cycle
};

}  // namespace marblecove::bench
