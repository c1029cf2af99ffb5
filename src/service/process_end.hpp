#pragma once

namespace marblecove::service {

// The daemon's two orderly ends: a Shutdown command ends the process at
// once, without a clean-up; Ctrl+C deletes every recorded file first. They
// can meet (a Shutdown held up in its log write while the operator presses
// Ctrl+C), and then exactly one of them may end the process: the other one
// would end it under the clean-up's feet, or clean up behind a process
// that is already going.
enum class ProcessEnd : unsigned char { Shutdown, CtrlC };

// Decides, once for the whole process, which end ends it. True when `end`
// is the one (the first to ask, or asking again after winning); false when
// the other one has it, and the caller must leave the end of the process to
// it. Any thread; never fails.
bool claim_process_end(ProcessEnd end) noexcept;

// Whether Ctrl+C has the end already: a Shutdown that sees it does nothing
// more. Any thread.
bool ctrl_c_owns_process_end() noexcept;

}  // namespace marblecove::service
