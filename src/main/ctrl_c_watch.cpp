#include "main/ctrl_c_watch.hpp"

#include <asio/post.hpp>
#include <exception>
#include <system_error>

#include "logging/stderr_writer.hpp"
#include "platform/interrupt.hpp"

namespace marblecove {

CtrlCWatch::CtrlCWatch(asio::io_context& context, std::function<void()> on_ctrl_c,
                       std::function<void()> at_once, std::function<void()> if_held_for_good)
    : on_ctrl_c_(std::move(on_ctrl_c)),
      at_once_(std::move(at_once)),
      if_held_for_good_(std::move(if_held_for_good)) {
  // Started while Ctrl+C is still held back on this thread, so the watch's
  // thread never takes the signal itself; it hears of it through its wait.
  start_watch_thread();
  std::error_code error;
  try {
    // The first signal set of the process opens a pipe for the signal
    // handler, which throws when no descriptor is left.
    signals_.emplace(context);
    signals_->add(platform::interrupt_signal, error);
  } catch (const std::exception&) {
    signals_.reset();
    received_ = true;
    return;
  }
  if (error) {
    received_ = true;
    return;
  }
  signals_->async_wait([this](const std::error_code& wait_error, int) {
    // Aborted only when the watch itself is being destroyed: `this` is gone.
    if (wait_error == asio::error::operation_aborted) return;
    received_ = true;
    on_ctrl_c_();
  });
  platform::release_interrupts();
}

CtrlCWatch::~CtrlCWatch() {
  platform::hold_interrupts();
  if (watch_thread_.joinable()) {
    watch_context_.stop();
    watch_thread_.join();
  }
}

void CtrlCWatch::start_watch_thread() {
  // Without its thread the watch still works; only a clean-up held up by
  // standard error waits for it then.
  try {
    std::error_code error;
    stall_timer_.emplace(watch_context_);
    watch_signals_.emplace(watch_context_);
    watch_signals_->add(platform::interrupt_signal, error);
    if (error) return;
    watch_signals_->async_wait([this](const std::error_code& wait_error, int) {
      if (!wait_error) begin_watching_stderr();
    });
    watch_thread_ = std::thread([this] { watch_context_.run(); });
  } catch (const std::exception&) {
    // No memory, descriptor or thread for it.
  }
}

void CtrlCWatch::begin_watching_stderr() {
  if (clean_up_started_.exchange(true)) return;
  at_once_();
  logging::count_unwritten_lines();
  if (stall_timer_) watch_for_stall();
}

void CtrlCWatch::watch_for_stall() {
  // Looked at again and again for as long as the clean-up lasts: a reader
  // that keeps taking bytes keeps standard error, however long that is.
  try {
    stall_timer_->expires_after(logging::stderr_stall_check_interval);
    stall_timer_->async_wait([this](const std::error_code& error) {
      if (error) return;
      if (logging::stderr_stalled()) {
        logging::stop_waiting_on_stderr();
        if (logging::stderr_writer_held_for_good()) after_held_for_good();
      } else {
        watch_for_stall();
      }
    });
  } catch (const std::exception&) {
    // No memory to look again: standard error is given up now rather than
    // left to hold the clean-up up without a bound.
    logging::stop_waiting_on_stderr();
  }
}

void CtrlCWatch::after_held_for_good() {
  try {
    stall_timer_->expires_after(held_for_good_delay);
    stall_timer_->async_wait([this](const std::error_code& error) {
      if (!error) if_held_for_good_();
    });
  } catch (const std::exception&) {
    // No memory to wait: at once, then.
    if_held_for_good_();
  }
}

void CtrlCWatch::start_clean_up() {
  if (clean_up_started_.load()) return;
  if (watch_thread_.joinable()) {
    try {
      asio::post(watch_context_, [this] { begin_watching_stderr(); });
      return;
    } catch (const std::exception&) {
      // No memory to hand it over: the clean-up goes on without a limit.
    }
  }
  if (clean_up_started_.exchange(true)) return;
  at_once_();
  logging::count_unwritten_lines();
}

}  // namespace marblecove
