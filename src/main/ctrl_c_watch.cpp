#include "main/ctrl_c_watch.hpp"

#include <exception>
#include <system_error>

#include "platform/interrupt.hpp"

namespace marblecove {

CtrlCWatch::CtrlCWatch(asio::io_context& context, std::function<void()> on_ctrl_c)
    : on_ctrl_c_(std::move(on_ctrl_c)) {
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
}

}  // namespace marblecove
