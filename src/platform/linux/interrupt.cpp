#include "platform/interrupt.hpp"

#include <pthread.h>

namespace marblecove::platform {

namespace {

void change_interrupt_mask(int how) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, interrupt_signal);
  // Fails only for an invalid `how`.
  pthread_sigmask(how, &interrupts, nullptr);
}

}  // namespace

void hold_interrupts() {
  change_interrupt_mask(SIG_BLOCK);
}

void release_interrupts() {
  change_interrupt_mask(SIG_UNBLOCK);
}

}  // namespace marblecove::platform
