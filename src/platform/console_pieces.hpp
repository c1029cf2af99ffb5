#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marblecove::platform {

// Console-attribute mode, for consoles that do not interpret SGR sequences
// themselves: a line is cut into pieces of plain text, each with the
// attributes to set before writing it. Pure; the console backend does the
// calls.

// One piece of text and the console attributes it is written with (the
// Windows FOREGROUND_* and BACKGROUND_* bits: blue 1, green 2, red 4,
// intensity 8, the background's four bits above them).
struct ConsolePiece {
  std::string text;
  std::uint16_t attributes = 0;

  friend bool operator==(const ConsolePiece&, const ConsolePiece&) = default;
};

// Cuts `line` at its SGR sequences. The sixteen colours (30-37, 90-97,
// 40-47, 100-107) set the foreground or background bits; 39 and 49 put back
// those of `initial`, 0 (or no number) all of them; other SGR numbers are
// ignored. Every other escape sequence and control character but tab and
// line feed is dropped. Empty pieces are left out.
std::vector<ConsolePiece> console_pieces(std::string_view line, std::uint16_t initial);

// Whether a pipe, by its name, is the pseudo-terminal of an MSYS or Cygwin
// terminal: the part after the last backslash begins with "msys-" or
// "cygwin-" and contains "-pty".
bool is_terminal_pipe_name(std::wstring_view pipe_name);

}  // namespace marblecove::platform
