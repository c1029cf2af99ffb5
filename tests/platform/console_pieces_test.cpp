#include "platform/console_pieces.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

namespace marblecove::platform {
namespace {

// Grey on black, the usual console default: foreground red|green|blue.
constexpr std::uint16_t grey = 0x07;

}  // namespace

void PrintTo(const ConsolePiece& piece, std::ostream* out) {
  *out << "{\"" << piece.text << "\", 0x" << std::hex << piece.attributes << std::dec << "}";
}

namespace {

struct PiecesCase {
  std::string_view line;
  std::vector<ConsolePiece> pieces;
};

const PiecesCase pieces_cases[] = {
    {"", {}},
    {"plain line\n", {{"plain line\n", grey}}},
    // The sixteen foreground colours: SGR counts red 1 green 2 blue 4, the
    // console blue 1 green 2 red 4.
    {"\x1b[30mk", {{"k", 0x00}}},
    {"\x1b[31mr", {{"r", 0x04}}},
    {"\x1b[32mg", {{"g", 0x02}}},
    {"\x1b[33my", {{"y", 0x06}}},
    {"\x1b[34mb", {{"b", 0x01}}},
    {"\x1b[35mm", {{"m", 0x05}}},
    {"\x1b[36mc", {{"c", 0x03}}},
    {"\x1b[37mw", {{"w", 0x07}}},
    {"\x1b[90mK", {{"K", 0x08}}},
    {"\x1b[91mR", {{"R", 0x0C}}},
    {"\x1b[94mB", {{"B", 0x09}}},
    {"\x1b[97mW", {{"W", 0x0F}}},
    // Backgrounds keep the foreground.
    {"\x1b[41mx", {{"x", 0x47}}},
    {"\x1b[104mx", {{"x", 0x97}}},
    {"\x1b[31;44mx", {{"x", 0x14}}},
    // Resets: 0, nothing, 39, 49.
    {"\x1b[31mERROR\x1b[0m rest\n", {{"ERROR", 0x04}, {" rest\n", grey}}},
    {"\x1b[32mok\x1b[m.", {{"ok", 0x02}, {".", grey}}},
    {"\x1b[31;42mx\x1b[39my\x1b[49mz", {{"x", 0x24}, {"y", 0x27}, {"z", grey}}},
    // Bold, dim, italic and underline have no attribute here.
    {"\x1b[1mbold\x1b[22m", {{"bold", grey}}},
    {"\x1b[2;35mdim", {{"dim", 0x05}}},
    // Other sequences and controls are dropped; tab and line feed stay.
    {"a\x1b[2Kb\x1b]0;t\x07"
     "c",
     {{"ab0;tc", grey}}},
    {"a\rb\x08"
     "c\x7f\td\n",
     {{"abc\td\n", grey}}},
    {"end\x1b[", {{"end", grey}}},
    {"end\x1b", {{"end", grey}}},
    {"\x1b[31m\x1b[0m", {}},
};

TEST(ConsolePieces, MapsSgrColoursToConsoleAttributes) {
  for (const PiecesCase& entry : pieces_cases) {
    SCOPED_TRACE(entry.line);
    EXPECT_EQ(console_pieces(entry.line, grey), entry.pieces);
  }
}

TEST(ConsolePieces, ResetsGoBackToTheInitialAttributes) {
  // Yellow on blue to start with.
  constexpr std::uint16_t initial = 0x16;
  const std::vector<ConsolePiece> expected = {
      {"a", 0x14}, {"b", 0x16}, {"c", 0x74}, {"d", 0x76}, {"e", 0x16}};
  EXPECT_EQ(console_pieces("\x1b[31ma\x1b[39mb\x1b[31;47mc\x1b[39md\x1b[0me", initial), expected);
}

struct PipeNameCase {
  std::wstring_view name;
  bool terminal;
};

const PipeNameCase pipe_name_cases[] = {
    {L"\\msys-1888ae32e00d56aa-pty0-to-master", true},
    {L"\\cygwin-e022582115c10879-pty4-from-master", true},
    {L"\\Device\\NamedPipe\\msys-dd50a72ab4668b33-pty2-to-master", true},
    {L"msys-1-pty", true},
    {L"\\msys-1888ae32e00d56aa-13228-pipe-0x1", false},  // an MSYS pipe, no terminal
    {L"\\mingw-1888ae32e00d56aa-pty0-to-master", false},
    {L"\\x\\msys-pty", true},
    {L"\\msys-1-pt", false},
    {L"\\msys-pty\\other", false},
    {L"\\MSYS-1-pty0", false},
    {L"", false},
};

TEST(TerminalPipeName, OnlyMsysAndCygwinPseudoTerminals) {
  for (const PipeNameCase& entry : pipe_name_cases) {
    SCOPED_TRACE(std::string(entry.name.begin(), entry.name.end()));
    EXPECT_EQ(is_terminal_pipe_name(entry.name), entry.terminal);
  }
}

}  // namespace
}  // namespace marblecove::platform
