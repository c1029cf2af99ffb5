#pragma once

namespace marblecove::platform {

// True when standard output is the very terminal that standard error is
// (both on one screen, as for a command typed with no redirection): text
// drawn on standard error then lands among the output's lines. Linux: both
// are terminals with the same device number. Windows: standard output is a
// console (a process has one console, which standard error then shares).
bool stdout_on_stderr_terminal();

}  // namespace marblecove::platform
