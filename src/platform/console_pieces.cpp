/*
 * Walks a line once, gathering text into an open piece and carrying the current attributes from
 * one SGR sequence to the next. The numbers of a sequence are applied from left to right, and a
 * new piece opens only when the result differs from the open one's attributes. Nothing is kept
 * between calls, so each line begins with the initial attributes. A separate test recognises
 * terminals by their pipe name.
 */
#include "platform/console_pieces.hpp"

namespace marblecove::platform {

namespace {

constexpr std::uint16_t foreground_bits = 0x0F;
constexpr std::uint16_t background_bits = 0xF0;

// SGR colour numbers count red 1, green 2, blue 4; the console counts blue
// 1, green 2, red 4.
std::uint16_t console_colour(unsigned sgr_colour, bool bright) {
  // The bits for 1 and 4 trade places and 2 stays: SGR 3 (red and green) becomes 6.
  const std::uint16_t colour = static_cast<std::uint16_t>(
      ((sgr_colour & 1) != 0 ? 4 : 0) | (sgr_colour & 2) | ((sgr_colour & 4) != 0 ? 1 : 0));
  return static_cast<std::uint16_t>(colour | (bright ? 8 : 0));
}

std::uint16_t apply_sgr(std::uint16_t current, unsigned number, std::uint16_t initial) {
  const auto with_foreground = [&](std::uint16_t bits) {
    return static_cast<std::uint16_t>((current & background_bits) | bits);
  };
  const auto with_background = [&](std::uint16_t bits) {
    return static_cast<std::uint16_t>((current & foreground_bits) | (bits << 4));
  };
  if (number == 0) return initial;
  if (number >= 30 && number <= 37) return with_foreground(console_colour(number - 30, false));
  if (number >= 90 && number <= 97) return with_foreground(console_colour(number - 90, true));
  if (number == 39) return with_foreground(initial & foreground_bits);
  if (number >= 40 && number <= 47) return with_background(console_colour(number - 40, false));
  if (number >= 100 && number <= 107) return with_background(console_colour(number - 100, true));
  // Shifted down first, because with_background shifts the bits up again.
  if (number == 49) return with_background((initial & background_bits) >> 4);
  return current;
}

// Applies the numbers of one SGR sequence's parameters ("1;31", "", ...).
std::uint16_t apply_sgr_parameters(std::uint16_t current, std::string_view parameters,
                                   std::uint16_t initial) {
  // Starting from zero makes an empty parameter a reset. With current 0x07, "1;31" leaves it alone
  // for the 1, then gives 0x04 for the 31.
  unsigned number = 0;
  for (char c : parameters) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<unsigned>(c - '0');
      if (number > 1000) number = 1000;  // no colour; keeps the sum bounded
    } else {
      current = apply_sgr(current, number, initial);
      number = 0;
    }
  }
  // The last number has no separator after it, so it is applied here.
  return apply_sgr(current, number, initial);
}

}  // namespace

std::vector<ConsolePiece> console_pieces(std::string_view line, std::uint16_t initial) {
  std::vector<ConsolePiece> pieces;
  ConsolePiece piece{{}, initial};
  const auto start_piece = [&](std::uint16_t attributes) {
    // Unchanged attributes let the text on both sides of a sequence join into one piece.
    if (attributes == piece.attributes) return;
    if (!piece.text.empty()) pieces.push_back(std::move(piece));
    piece = ConsolePiece{{}, attributes};
  };
  std::size_t i = 0;
  while (i < line.size()) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters.
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
      // CSI: parameter and intermediate bytes, then one final byte.
      std::size_t end = i + 2;
      while (end < line.size() && (static_cast<unsigned char>(line[end]) < 0x40 ||
                                   static_cast<unsigned char>(line[end]) > 0x7E)) {
        ++end;
      }
      if (end < line.size() && line[end] == 'm') {
        start_piece(
            apply_sgr_parameters(piece.attributes, line.substr(i + 2, end - i - 2), initial));
      }
      // An unfinished sequence has run to the end of the line; this steps past it and ends the
      // loop.
      i = end + 1;
      continue;
    }
    if (c == 0x1B) {
      // Any other escape: the escape and the byte after it go.
      i += 2;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      ++i;
      continue;
    }
    piece.text.push_back(line[i]);
    ++i;
  }
  if (!piece.text.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

bool is_terminal_pipe_name(std::wstring_view pipe_name) {
  const std::size_t slash = pipe_name.rfind(L'\\');
  if (slash != std::wstring_view::npos) pipe_name.remove_prefix(slash + 1);
  const bool msys_or_cygwin = pipe_name.starts_with(L"msys-") || pipe_name.starts_with(L"cygwin-");
  return msys_or_cygwin && pipe_name.find(L"-pty") != std::wstring_view::npos;
}

}  // namespace marblecove::platform
