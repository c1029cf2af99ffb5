#include "marblecove-bench/load_run.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "asio/nothrow_awaitable.hpp"
#include "client/line_buffer.hpp"
#include "platform/cpu_time.hpp"

namespace marblecove::bench {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto& nothrow = use_nothrow_awaitable<>;

// State every connection of a run shares: the request budget and the counts
// the progress line reads.
struct SharedRun {
  std::atomic<std::int64_t> budget{0};
  bool timed = false;
  Clock::time_point end;  // with -d: no request starts after this
  Clock::duration reply_timeout{};
  std::atomic<std::uint64_t> completed{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> missing{0};
  std::atomic<std::uint64_t> connect_failures{0};  // with --reconnect, during the run

  // Takes up to `wanted` requests; 0 when the run is over.
  std::size_t claim(std::size_t wanted) {
    if (timed) return Clock::now() < end ? wanted : 0;
    const auto cost = static_cast<std::int64_t>(wanted);
    const std::int64_t before = budget.fetch_sub(cost, std::memory_order_relaxed);
    if (before <= 0) return 0;
    return std::min<std::size_t>(wanted, static_cast<std::size_t>(before));
  }

  // When the replies to a batch sent now are given up: after the reply
  // timeout, and with -d at most a second after the end.
  Clock::time_point reply_deadline(Clock::time_point sent) const {
    const Clock::time_point deadline = sent + reply_timeout;
    if (!timed) return deadline;
    return std::min(deadline, end + std::chrono::seconds(1));
  }
};

// One event loop, its thread's latency samples and its connections.
struct Loop {
  asio::io_context context{1};
  std::vector<std::uint32_t> latencies_ns;
  std::vector<tcp::socket> sockets;
  std::vector<std::string> leftover_keys;
};

// The deadline of one connection's current batch, and the watcher's view of
// the socket. Shared with the watcher, which may wake after the connection
// has ended.
struct ReplyWatch {
  explicit ReplyWatch(tcp::socket& watched) : socket(&watched), timer(watched.get_executor()) {}

  tcp::socket* socket;  // valid until finished
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  bool finished = false;
  bool expired = false;
};

// Closes the connection once its batch is overdue, so that a server that
// stops answering ends the connection instead of the run hanging. Wakes once
// per deadline that passes, not once per batch: each wake re-arms for the
// batch then in flight.
asio::awaitable<void> watch_replies(std::shared_ptr<ReplyWatch> watch) {
  while (!watch->finished) {
    watch->timer.expires_at(watch->deadline);
    (void)co_await watch->timer.async_wait(nothrow);
    if (watch->finished) co_return;
    if (Clock::now() >= watch->deadline) {
      watch->expired = true;
      std::error_code ignored;
      watch->socket->close(ignored);
      co_return;
    }
  }
}

std::uint32_t nanoseconds_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed.count(), UINT32_MAX));
}

// Receives until `count` whole reply lines are buffered; nothing when the
// connection ends or fails first.
asio::awaitable<std::optional<std::string_view>> next_reply(tcp::socket& socket,
                                                            LineBuffer& replies,
                                                            std::size_t count) {
  for (;;) {
    if (auto reply = replies.take_lines(count)) co_return reply;
    const std::span<char> space = replies.space(65536);
    auto [error, received] =
        co_await socket.async_read_some(asio::buffer(space.data(), space.size()), nothrow);
    if (error) co_return std::nullopt;
    replies.commit(received);
  }
}

// Counts a connection that ended before the replies to its batch, from the
// i-th on: the replies as missing when they were overdue, the connection as
// dropped when the server ended it.
void count_lost(const ReplyWatch& watch, SharedRun& shared, std::size_t i, std::size_t batch) {
  if (watch.expired) {
    shared.missing.fetch_add(batch - i, std::memory_order_relaxed);
  } else {
    shared.dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

// Takes the replies to a batch of `batch` requests sent at `sent`, timing
// and checking each; how many came before the connection ended.
asio::awaitable<std::size_t> take_batch_replies(tcp::socket& socket, LineBuffer& replies,
                                                Script& script, const Workload& workload,
                                                std::size_t batch, Clock::time_point sent,
                                                SharedRun& shared, Loop& loop) {
  std::size_t i = 0;
  for (; i < batch; ++i) {
    const auto reply = co_await next_reply(socket, replies, workload.reply_lines);
    if (!reply) break;
    loop.latencies_ns.push_back(nanoseconds_since(sent));
    if (!script.accept_reply(i, *reply)) shared.errors.fetch_add(1, std::memory_order_relaxed);
    shared.completed.fetch_add(1, std::memory_order_relaxed);
  }
  co_return i;
}

// Sends one connection's share of the run and ends the connection when the
// run is over, the server closes it, or a reply is overdue.
asio::awaitable<void> drive_connection(tcp::socket socket, const BenchOptions& options,
                                       const Workload& workload, std::size_t index,
                                       SharedRun& shared, Loop& loop) {
  Script script(workload, index);
  LineBuffer replies;
  std::string requests;
  auto watch = std::make_shared<ReplyWatch>(socket);
  watch->deadline = shared.reply_deadline(Clock::now());  // no later than the first batch's
  asio::co_spawn(socket.get_executor(), watch_replies(watch), asio::detached);
  for (;;) {
    if (!script.in_turn()) {
      const std::size_t granted = shared.claim(script.requests_per_turn(options.pipeline));
      if (granted == 0) break;
      script.start_turn(granted);
    }
    const std::size_t batch = script.batch_size();
    requests.clear();
    script.append_requests(requests);
    const Clock::time_point sent = Clock::now();
    watch->deadline = shared.reply_deadline(sent);
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(requests), nothrow);
    std::size_t answered = 0;
    if (!write_error) {
      answered =
          co_await take_batch_replies(socket, replies, script, workload, batch, sent, shared, loop);
    }
    if (answered < batch) {
      count_lost(*watch, shared, answered, batch);
      break;
    }
    script.finish_batch();
  }
  watch->finished = true;
  watch->timer.cancel();
  for (std::string& key : script.leftover_keys()) loop.leftover_keys.push_back(std::move(key));
}

// Sends one slot's share of the run with --reconnect: each request goes out
// on a connection of its own, opened just before it and closed once its reply
// is in, so that connecting and closing are part of what is measured (a
// request's latency runs from the start of its connect). The slot ends, as a
// connection does otherwise, when a connect fails, the server closes the
// connection before the reply, or the reply is overdue.
asio::awaitable<void> drive_reconnecting(tcp::socket socket, tcp::endpoint endpoint,
                                         const Workload& workload, std::size_t index,
                                         SharedRun& shared, Loop& loop) {
  Script script(workload, index);
  LineBuffer replies;
  std::string requests;
  auto watch = std::make_shared<ReplyWatch>(socket);
  watch->deadline = shared.reply_deadline(Clock::now());  // no later than the first request's
  asio::co_spawn(socket.get_executor(), watch_replies(watch), asio::detached);
  for (;;) {
    if (!script.in_turn()) {
      const std::size_t granted = shared.claim(script.requests_per_turn(1));
      if (granted == 0) break;
      script.start_turn(granted);
    }
    const std::size_t batch = script.batch_size();  // 1: --reconnect goes with -P 1
    requests.clear();
    script.append_requests(requests);
    const Clock::time_point started = Clock::now();
    watch->deadline = shared.reply_deadline(started);
    // No TCP_NODELAY: the request is the connection's only write, and Nagle's
    // algorithm never holds back a connection's first segment.
    auto [connect_error] = co_await socket.async_connect(endpoint, nothrow);
    if (connect_error) {
      if (watch->expired) {
        shared.missing.fetch_add(batch, std::memory_order_relaxed);
      } else {
        shared.connect_failures.fetch_add(1, std::memory_order_relaxed);
      }
      break;
    }
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(requests), nothrow);
    std::size_t answered = 0;
    if (!write_error) {
      answered = co_await take_batch_replies(socket, replies, script, workload, batch, started,
                                             shared, loop);
    }
    if (answered < batch) {
      count_lost(*watch, shared, answered, batch);
      break;
    }
    std::error_code ignored;
    socket.close(ignored);
    (void)replies.take_all();  // the next connection starts afresh
    script.finish_batch();
  }
  watch->finished = true;
  watch->timer.cancel();
  for (std::string& key : script.leftover_keys()) loop.leftover_keys.push_back(std::move(key));
}

}  // namespace

RunResult run_load(const BenchOptions& options, const Workload& workload,
                   const ProgressReporter& progress) {
  RunResult result;
  std::vector<std::unique_ptr<Loop>> loops;
  for (std::size_t i = 0; i < options.threads; ++i) {
    loops.push_back(std::make_unique<Loop>());
    // Growing the sample vector mid-run would stall the loop for a copy.
    if (!options.duration)
      loops.back()->latencies_ns.reserve(options.requests / options.threads + 1);
  }

  const tcp::endpoint endpoint(asio::ip::make_address_v4(options.host), options.port);
  // With --reconnect each slot connects for every request, within the run.
  for (std::size_t i = 0; !options.reconnect && i < options.connections; ++i) {
    Loop& loop = *loops[i % loops.size()];
    tcp::socket socket(loop.context);
    std::error_code error;
    socket.connect(endpoint, error);
    if (!error) socket.set_option(tcp::no_delay(true), error);
    if (error) {
      ++result.connect_failures;
      continue;
    }
    loop.sockets.push_back(std::move(socket));
  }

  SharedRun shared;
  shared.budget = static_cast<std::int64_t>(options.requests);
  shared.timed = options.duration.has_value();
  shared.reply_timeout = options.reply_timeout;
  const std::chrono::nanoseconds cpu_at_start = platform::process_cpu_time();
  const Clock::time_point start = Clock::now();
  if (shared.timed) shared.end = start + *options.duration;

  std::size_t index = 0;
  for (std::size_t i = 0; options.reconnect && i < options.connections; ++i) {
    Loop& loop = *loops[i % loops.size()];
    asio::co_spawn(
        loop.context,
        drive_reconnecting(tcp::socket(loop.context), endpoint, workload, index++, shared, loop),
        asio::detached);
  }
  for (auto& loop : loops) {
    for (auto& socket : loop->sockets) {
      asio::co_spawn(loop->context,
                     drive_connection(std::move(socket), options, workload, index++, shared, *loop),
                     asio::detached);
    }
  }
  std::vector<std::thread> threads;
  std::vector<Clock::time_point> finished(loops.size(), start);
  std::atomic<std::size_t> running{loops.size()};
  for (std::size_t i = 0; i < loops.size(); ++i) {
    threads.emplace_back([&loop = *loops[i], &finished = finished[i], &running] {
      loop.context.run();
      finished = Clock::now();
      running.fetch_sub(1);
    });
  }
  Clock::time_point last_report = start;
  while (running.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (progress && Clock::now() - last_report >= std::chrono::milliseconds(250)) {
      last_report = Clock::now();
      progress(shared.completed.load(), std::chrono::duration<double>(last_report - start).count());
    }
  }
  for (auto& thread : threads) thread.join();
  result.elapsed = *std::max_element(finished.begin(), finished.end()) - start;
  result.cpu = platform::process_cpu_time() - cpu_at_start;

  result.completed = shared.completed.load();
  result.errors = shared.errors.load();
  result.dropped = shared.dropped.load();
  result.missing = shared.missing.load();
  result.connect_failures += shared.connect_failures.load();
  for (auto& loop : loops) {
    result.latencies_ns.insert(result.latencies_ns.end(), loop->latencies_ns.begin(),
                               loop->latencies_ns.end());
    result.leftover_keys.insert(result.leftover_keys.end(), loop->leftover_keys.begin(),
                                loop->leftover_keys.end());
  }
  return result;
}

}  // namespace marblecove::bench
