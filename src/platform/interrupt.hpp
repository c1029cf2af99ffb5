#pragma once

#include <csignal>

namespace marblecove::platform {

// The signal that the operator's Ctrl+C delivers; the daemon waits for it
// with an asio::signal_set, and handles no other signal.
inline constexpr int interrupt_signal = SIGINT;

}  // namespace marblecove::platform
