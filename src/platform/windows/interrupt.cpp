#include "platform/interrupt.hpp"

namespace marblecove::platform {

// The console delivers Ctrl+C on a thread of its own, which only hands it to
// the waiting signal set: no worker thread ever takes one, so there is
// nothing to hold back on Windows.
void hold_interrupts() {}

void release_interrupts() {}

}  // namespace marblecove::platform
