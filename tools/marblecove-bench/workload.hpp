#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  // A line test's text around its `{seq}`, when it has one: each request
  // puts a name unique in the run there ("C.N": connection, request), so a
  // server sees keys it never saw before (a SET of a new key each time).
  std::optional<std::pair<std::string, std::string>> sequenced_line;
};

// One connection's position in its workload. A connection claims requests
// from the run's budget in turns; each turn goes out as one batch, or, for
// mixed, as three batches (reserve, then get, then delete of the same keys).
class Script {
 public:
  Script(const Workload& workload, std::size_t connection_index);

  // How many requests one turn asks the budget for at `pipeline` depth.
  std::size_t requests_per_turn(std::size_t pipeline) const;

  // Starts a turn of `granted` requests (at most requests_per_turn). A mixed
  // turn of 3n+1 requests reserves n+1 names, looks up n and deletes n; one
  // of 3n+2 also looks up the extra name; its key is left to leftover_keys().
  void start_turn(std::size_t granted);

  // True while a turn has batches left to send.
  bool in_turn() const { return batch_size() > 0; }

  // Requests in the current batch.
  std::size_t batch_size() const;

  // Appends the request lines of the current batch to `out`.
  void append_requests(std::string& out);

  // Judges the reply (its lines joined, line feeds kept) to the i-th request
  // of the current batch; false counts as an error.
  bool accept_reply(std::size_t i, std::string_view reply);

  // Moves on once every reply of the batch is in.
  void finish_batch();

  // Keys reserved and not deleted: all those of the reserve test, and those
  // of mixed turns that did not delete them.
  std::vector<std::string> leftover_keys() const;

 private:
  const Workload& workload_;
  std::size_t next_ = 0;  // round-robin position in get_lines
  const std::size_t connection_index_;
  std::size_t sequence_ = 0;  // requests of a sequenced line sent so far
  std::size_t step_ = 0;  // current batch of the turn: mixed 0 reserve, 1 get, 2 delete
  std::size_t step_sizes_[3] = {0, 0, 0};
  std::vector<std::string> keys_;  // mixed: keys reserved by the current turn
  std::vector<std::string> reserved_;  // reserve: every key replied
};

}  // namespace marblecove::bench
