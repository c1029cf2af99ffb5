#include "main/run_daemon.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "asio/nothrow_awaitable.hpp"
#include "logging/log.hpp"
#include "main/ctrl_c_watch.hpp"
#include "platform/file_removal.hpp"
#include "platform/network.hpp"
#include "platform/os_error.hpp"
#include "platform/peer_owner.hpp"
#include "platform/process.hpp"
#include "service/connection_io.hpp"
#include "service/endpoint_format.hpp"
#include "service/peer_check.hpp"
#include "service/process_end.hpp"
#include "service/shelf_registry.hpp"
#include "service/start_serving.hpp"
#include "service/worker_passes.hpp"
#include "text/debug_path.hpp"

namespace marblecove {

namespace {

using asio::ip::tcp;
using logging::daemon_target;
using logging::log_message;
using logging::LogLevel;

// A pause after an accept failed for lack of descriptors or memory, so the
// loop does not spin until a connection closes.
constexpr auto accept_retry_pause = std::chrono::milliseconds(100);

// Connections taken in one wake of the accept loop, at most: the loop looks
// at Ctrl+C again after each batch.
constexpr std::size_t accept_batch_limit = 64;

// The one address the daemon listens on, and so every connection's own.
tcp::endpoint listen_endpoint() {
  return {asio::ip::make_address_v4(listen_host), listen_port};
}

std::expected<tcp::acceptor, std::string> bind_listener(asio::io_context& context) {
  tcp::acceptor acceptor(context);
  const tcp::endpoint endpoint = listen_endpoint();
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error && platform::listener_reuses_address()) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  }
  // Replies are written whole, so small segments need not be held back.
  if (!error) acceptor.set_option(tcp::no_delay(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(1024, error);
  // The loop takes the connections that are already waiting without a wait
  // of its own for each (accept_waiting); the asynchronous accept is not
  // affected.
  if (!error) acceptor.non_blocking(true, error);
  if (error) return std::unexpected(platform::describe_os_error(error.value()));
  return acceptor;
}

struct Accepted {
  asio::io_context* worker;
  service::ConnectionSocket socket;
  tcp::endpoint peer;
};

// Keeps `accepted` in `batch`, logged, when its client is of the daemon's own
// user; otherwise closes it there, unlogged but for the refusal's line. The
// check comes first thing after the accept: a client that sends its line
// and closes at once has left only a remainder without an owner once it has
// closed, and a stranger's connections cost nothing but the check.
void keep_if_own_user(std::vector<Accepted>& batch, Accepted accepted,
                      const tcp::endpoint& listener) {
  if (!service::client_is_own_user(accepted.socket, listener, accepted.peer)) return;
  log_message(LogLevel::Info, daemon_target, "Accepted connection from: {}", accepted.peer);
  batch.push_back(std::move(accepted));
}

// Takes the connections that wait on the listener, up to the batch limit
// (`taken` of it used already), without waiting: a burst of connects costs
// the accept loop one wake. Each goes to the worker whose turn it is when
// it is taken (a worker that has started a long command since the last one
// is passed over), once its client's user is checked. A failure (nothing
// left waiting, or no descriptor) ends the batch; the next wait meets it
// again. Gives back that failure when it took no connection at all.
std::error_code accept_waiting(tcp::acceptor& acceptor, WorkerPool& workers,
                               const tcp::endpoint& listener, std::vector<Accepted>& batch,
                               std::size_t taken = 0) {
  for (; taken < accept_batch_limit; ++taken) {
    asio::io_context& worker = workers.next_context();
    tcp::endpoint peer;
    std::error_code error;
    auto socket = acceptor.accept(worker, peer, error);
    if (error) return taken == 0 ? error : std::error_code{};
    workers.take_turn();
    keep_if_own_user(batch, {&worker, std::move(socket), peer}, listener);
  }
  return {};
}

// Waits for connections and takes those that wait: where the listener can be
// waited on (platform::listener_readiness_wait_works), all of them once it
// is readable, each for the worker whose turn it is then; elsewhere the
// first with an accept armed for the worker whose turn it is before the
// wait, so that a worker that starts a long command during the wait may
// still be handed it. Gives back what ended the wait or the first accept,
// when no connection was taken.
asio::awaitable<std::error_code> accept_batch(tcp::acceptor& acceptor, WorkerPool& workers,
                                              const tcp::endpoint& listener,
                                              std::vector<Accepted>& batch) {
  if (platform::listener_readiness_wait_works()) {
    auto [error] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_nothrow_awaitable<>);
    if (error) co_return error;
    co_return accept_waiting(acceptor, workers, listener, batch);
  }
  tcp::endpoint peer;
  // The connection belongs to its worker's context from the start: its
  // socket is registered there, and its task runs there.
  asio::io_context& worker = workers.next_context();
  auto [error, socket] = co_await acceptor.async_accept(worker, peer, use_nothrow_awaitable<>);
  if (error) co_return error;
  workers.take_turn();
  keep_if_own_user(batch, {&worker, std::move(socket), peer}, listener);
  (void)accept_waiting(acceptor, workers, listener, batch, 1);
  co_return std::error_code{};
}

// Starts the batch's connections. Those of the accepting thread's own
// context (a daemon with one worker, which accepts on the thread that
// serves) start there, behind their "Accepted" lines in the same pass. Each other
// worker gets its connections in one handler, so that one asleep is woken
// once per batch, not once per connection; they are handed over only once
// the accepting thread's pass has written the batch's lines, so that a
// connection's first command always logs after it.
void hand_over(std::vector<Accepted> batch, asio::io_context& accepting,
               const service::RegistryHandle& registry) {
  std::erase_if(batch, [&](Accepted& accepted) {
    if (accepted.worker != &accepting) return false;
    service::start_serving(accepting, std::move(accepted.socket), registry);
    return true;
  });
  if (batch.empty()) return;
  service::async_wait_for_log_write(
      asio::bind_executor(accepting, [batch = std::move(batch), registry]() mutable {
        // Runs at the end of a pass. Out of memory here (for a share, or for
        // its post) closes that worker's connections of the batch, as a
        // refused client's, and the others are still handed over: an
        // exception must not leave the pass.
        while (!batch.empty()) {
          asio::io_context* worker = batch.front().worker;
          try {
            std::vector<Accepted> share;
            share.reserve(batch.size());
            for (Accepted& accepted : batch) {
              if (accepted.worker == worker) share.push_back(std::move(accepted));
            }
            asio::post(*worker, [worker, share = std::move(share), registry]() mutable {
              for (Accepted& accepted : share) {
                service::start_serving(*worker, std::move(accepted.socket), registry);
              }
            });
          } catch (const std::exception&) {
            // The share's sockets are closed with it.
          }
          std::erase_if(batch,
                        [worker](const Accepted& accepted) { return accepted.worker == worker; });
        }
      }));
}

// Accepts connections on the pool's accepting thread (see WorkerPool) for as
// long as it runs: Ctrl+C stops every worker at once, this loop among them,
// and the loop is destroyed with its context.
asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, WorkerPool& workers,
                                         service::RegistryHandle registry) {
  asio::io_context& accepting = workers.accepting_context();
  const tcp::endpoint listener = listen_endpoint();
  asio::steady_timer pause(accepting);
  for (;;) {
    std::vector<Accepted> batch;
    const std::error_code error = co_await accept_batch(acceptor, workers, listener, batch);
    if (!batch.empty()) hand_over(std::move(batch), accepting, registry);
    if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
      co_return;  // the listener has been closed
    }
    if (error && platform::is_resource_exhaustion(platform::OsError{error.value()})) {
      pause.expires_after(accept_retry_pause);
      co_await pause.async_wait(use_nothrow_awaitable<>);
    }
  }
}

// Runs once no connection task can run any more, so every reservation that
// was ever answered is in the registry and none is added behind the walk.
void delete_recorded_files(const service::ShelfRegistry& registry) {
  registry.visit_paths([](const platform::NativePath& path) {
    log_message(LogLevel::Info, daemon_target, "Cleaning up: {}", text::DebugPath{path});
    // Never created, already gone or refused: the clean-up goes on regardless.
    (void)platform::remove_file(path);
  });
}

}  // namespace

asio::awaitable<std::expected<void, DaemonError>> run_daemon(WorkerPool& workers) {
  logging::init_console_logging();

  auto& context = static_cast<asio::io_context&>((co_await asio::this_coro::executor).context());
  // A daemon that cannot tell who connects would refuse everyone: it says so
  // and does not serve (a sandbox that forbids the lookup's socket, say).
  if (auto check = platform::peer_lookup_available(); !check) {
    co_return std::unexpected(daemon_error("cannot check which user a connection belongs to: " +
                                           platform::describe(check.error())));
  }
  // The listener belongs to the accepting thread's context; only that
  // thread uses it until the workers are joined.
  auto acceptor = bind_listener(workers.accepting_context());
  if (!acceptor) co_return std::unexpected(daemon_error(acceptor.error()));

  // Waited on by this task until Ctrl+C cancels it, or a failure that ends
  // the accept loop. Shared with that loop's completion, which may come
  // from the accepting thread while this task is already past its wait.
  const auto until_ctrl_c =
      std::make_shared<asio::steady_timer>(context, asio::steady_timer::time_point::max());
  const auto accept_failure = std::make_shared<std::exception_ptr>();
  // Armed before the banner, and alive until the clean-up is over, so that
  // a second Ctrl+C during it is absorbed instead of killing the process.
  // The workers, the accepting one among them, stop at once, from the
  // watch's own thread: a worker may be held up in a log write that only the
  // end of standard error's time after Ctrl+C releases.
  auto registry = std::make_shared<service::ShelfRegistry>();
  // Ctrl+C claims the end of the process as soon as it is seen: a Shutdown
  // that has not ended the process by then no longer does.
  //
  // A write of standard error that no signal ends (a hard-mounted network
  // file, a stalled file-system server) may hold this very thread, which
  // cleans up; a worker held so is left behind by the pool instead. When
  // the clean-up has not ended a while after such a writer was found, the
  // watch's thread, which never writes to standard error, deletes the files
  // (their lines are dropped by then) and ends the process itself.
  CtrlCWatch ctrl_c(
      context, [&until_ctrl_c] { until_ctrl_c->cancel(); },
      [&workers] {
        if (service::claim_process_end(service::ProcessEnd::CtrlC)) workers.stop_serving();
      },
      [registry] {
        if (!service::claim_process_end(service::ProcessEnd::CtrlC)) return;
        delete_recorded_files(*registry);
        platform::exit_immediately(0);
      });

  log_message(LogLevel::Info, daemon_target,
              "MarbleCove V2 (Shared Memory) daemon listening on tcp://{}:{}", listen_host,
              listen_port);
  log_message(LogLevel::Info, daemon_target, "Press Ctrl+C to shut down.");

  if (!ctrl_c.received()) {
    asio::co_spawn(
        workers.accepting_context(), accept_connections(*acceptor, workers, registry),
        [&context, wake = std::weak_ptr(until_ctrl_c), accept_failure](std::exception_ptr failure) {
          if (!failure) return;
          asio::post(context, [wake, accept_failure, failure] {
            *accept_failure = failure;
            if (const auto timer = wake.lock()) timer->cancel();
          });
        });
    co_await until_ctrl_c->async_wait(use_nothrow_awaitable<>);
    // Out of memory in the accept loop: it escapes, as from any other part
    // of the main task.
    if (*accept_failure) std::rethrow_exception(*accept_failure);
  }
  ctrl_c.start_clean_up();
  // A Shutdown claimed the end first: it ends the process now, with nothing
  // left to do in between, and none of the clean-up may run before it.
  if (!service::claim_process_end(service::ProcessEnd::CtrlC)) platform::wait_for_process_end();

  log_message(LogLevel::Info, daemon_target,
              "Ctrl+C received, cleaning up shared memory files and shutting down.");
  // No command is carried out after Ctrl+C: a reservation answered while the
  // walk below ran would name a file that nobody deletes. A command already
  // under way finishes (its reply goes out unless it waits for a log write);
  // the connections close without another reply when the process ends. A
  // worker held up in a log write lets go when standard error is given up
  // (it took no byte for its stall limit); one that not even that lets go is
  // left behind, and the files are deleted all the same.
  workers.shut_down();
  delete_recorded_files(*registry);
  logging::report_unwritten_lines();
  registry.reset();
  // The accept loop is still suspended on the stopped worker: closing the
  // listener leaves its wait to be destroyed with that worker.
  acceptor->close();
  co_return std::expected<void, DaemonError>{};
}

}  // namespace marblecove
