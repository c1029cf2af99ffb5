#include "marblecove-bench/load_run.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "asio/nothrow_awaitable.hpp"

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
  Clock::time_point deadline;
  std::atomic<std::uint64_t> completed{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> dropped{0};

  // Takes up to `wanted` units of `weight` requests each; 0 when the run is over.
  std::size_t claim(std::size_t wanted, std::size_t weight) {
    if (timed) return Clock::now() < deadline ? wanted : 0;
    const auto cost = static_cast<std::int64_t>(wanted * weight);
    const std::int64_t before = budget.fetch_sub(cost, std::memory_order_relaxed);
    if (before <= 0) return 0;
    return std::min<std::size_t>(wanted, static_cast<std::size_t>(before) / weight);
  }
};

// One event loop, its thread's latency samples and its connections.
struct Loop {
  asio::io_context context{1};
  std::vector<std::uint32_t> latencies_ns;
  std::vector<tcp::socket> sockets;
};

// Reads reply lines into a buffer of its own, keeping bytes past a reply.
class ReplyLines {
 public:
  // The next `lines` lines joined, line feeds kept; empty on end or failure.
  asio::awaitable<std::string_view> next(tcp::socket& socket, std::size_t lines) {
    std::size_t found = 0;
    std::size_t scan = begin_;
    for (;;) {
      while (found < lines) {
        const void* newline = std::memchr(buffer_.data() + scan, '\n', end_ - scan);
        if (newline == nullptr) break;
        scan = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data()) + 1;
        ++found;
      }
      if (found == lines) {
        std::string_view reply(buffer_.data() + begin_, scan - begin_);
        begin_ = scan;
        co_return reply;
      }
      if (begin_ > 0) {  // make room: move the partial reply to the front
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        scan -= begin_;
        end_ -= begin_;
        begin_ = 0;
      }
      if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      auto [error, count] = co_await socket.async_read_some(
          asio::buffer(buffer_.data() + end_, buffer_.size() - end_), nothrow);
      if (error) co_return std::string_view();
      end_ += count;
    }
  }

 private:
  std::vector<char> buffer_ = std::vector<char>(65536);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::uint32_t nanoseconds_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed.count(), UINT32_MAX));
}

asio::awaitable<void> drive_connection(tcp::socket socket, const BenchOptions& options,
                                       const Workload& workload, std::size_t index,
                                       SharedRun& shared, std::vector<std::uint32_t>& latencies) {
  Script script(workload, index);
  ReplyLines replies;
  std::string requests;
  const std::size_t weight = workload.kind == TestKind::Mixed ? 3 : 1;
  std::size_t batch = 0;
  for (;;) {
    if (!script.mid_cycle()) {
      batch = shared.claim(options.pipeline, weight);
      if (batch == 0) co_return;
    }
    requests.clear();
    script.append_requests(requests, batch);
    const Clock::time_point sent = Clock::now();
    auto [write_error, written] =
        co_await asio::async_write(socket, asio::buffer(requests), nothrow);
    if (write_error) {
      shared.dropped.fetch_add(1, std::memory_order_relaxed);
      co_return;
    }
    for (std::size_t i = 0; i < batch; ++i) {
      const std::string_view reply = co_await replies.next(socket, workload.reply_lines);
      if (reply.empty()) {
        shared.dropped.fetch_add(1, std::memory_order_relaxed);
        co_return;
      }
      latencies.push_back(nanoseconds_since(sent));
      if (!script.accept_reply(i, reply)) shared.errors.fetch_add(1, std::memory_order_relaxed);
      shared.completed.fetch_add(1, std::memory_order_relaxed);
    }
    script.finish_batch();
  }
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
  for (std::size_t i = 0; i < options.connections; ++i) {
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
  const Clock::time_point start = Clock::now();
  if (shared.timed) shared.deadline = start + *options.duration;

  std::size_t index = 0;
  for (auto& loop : loops) {
    for (auto& socket : loop->sockets) {
      asio::co_spawn(loop->context,
                     drive_connection(std::move(socket), options, workload, index++, shared,
                                      loop->latencies_ns),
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

  result.completed = shared.completed.load();
  result.errors = shared.errors.load();
  result.dropped = shared.dropped.load();
  for (auto& loop : loops) {
    result.latencies_ns.insert(result.latencies_ns.end(), loop->latencies_ns.begin(),
                               loop->latencies_ns.end());
  }
  return result;
}

}  // namespace marblecove::bench
