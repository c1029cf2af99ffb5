#include "service/process_end.hpp"

#include <atomic>

namespace marblecove::service {

namespace {

// 0 until decided, then 1 + the end chosen.
std::atomic<unsigned char> chosen_end{0};

constexpr unsigned char mark(ProcessEnd end) {
  return static_cast<unsigned char>(static_cast<unsigned char>(end) + 1);
}

}  // namespace

bool claim_process_end(ProcessEnd end) noexcept {
  unsigned char expected = 0;
  // acq_rel: the winner's earlier writes (the Shutdown's log lines) are seen
  // by whoever reads the decision after it.
  return chosen_end.compare_exchange_strong(expected, mark(end), std::memory_order_acq_rel) ||
         expected == mark(end);
}

bool ctrl_c_owns_process_end() noexcept {
  return chosen_end.load(std::memory_order_acquire) == mark(ProcessEnd::CtrlC);
}

}  // namespace marblecove::service
