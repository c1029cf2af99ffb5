#include "logging/escape_stripper.hpp"

#include <cstdint>

#include "text/printable_ascii.hpp"
#include "text/utf8.hpp"

namespace marblecove::logging {

namespace {

// The states of a VT500-series parser that lead to different output. The
// parameter, intermediate and ignore sub-states of a control sequence differ
// only in what a terminal records, not in which bytes end the sequence, so
// they are one state here; likewise all states of DCS, SOS, PM and APC
// strings, which only ESC, CAN, SUB or a C1 control end.
enum class State : std::uint8_t {
  Ground,
  Escape,              // after ESC
  EscapeIntermediate,  // after ESC and one or more of 0x20..0x2F
  ControlSequence,     // after CSI, until a final byte 0x40..0x7E
  CommandString,       // OSC: also ended by BEL, as terminals accept
  ControlString,       // DCS, SOS, PM, APC
};

constexpr bool is_kept_control(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The state that a C1 control (or ESC, CAN, SUB) leads to from any state.
State after_c1_control(char32_t c) {
  switch (c) {
    case 0x90:  // DCS
    case 0x98:  // SOS
    case 0x9E:  // PM
    case 0x9F:  // APC
      return State::ControlString;
    case 0x9B:  // CSI
      return State::ControlSequence;
    case 0x9D:  // OSC
      return State::CommandString;
    default:  // ST and the other C1 controls
      return State::Ground;
  }
}

// The state after ESC and the byte `c` (0x20..0x7E).
State after_escape(char32_t c) {
  switch (c) {
    case '[':
      return State::ControlSequence;
    case ']':
      return State::CommandString;
    case 'P':
    case 'X':
    case '^':
    case '_':
      return State::ControlString;
    default:
      return c <= 0x2F ? State::EscapeIntermediate : State::Ground;
  }
}

class Stripper {
 public:
  explicit Stripper(std::string& out) : out_(out) {}

  void feed(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (state_ == State::Ground) {
        const std::size_t run = text::printable_ascii_prefix<>(text.substr(i));
        out_.append(text.substr(i, run));
        i += run;
        if (i == text.size()) break;
      }
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x80) {
        step(byte, text.substr(i, 1));
        ++i;
        continue;
      }
      const text::Utf8Char decoded = text::decode_utf8_char(text.substr(i));
      if (decoded.length == 0) {
        // Not UTF-8: the byte itself, which an eight-bit terminal would
        // read as a C1 control when it is one.
        step(byte, text.substr(i, 1));
        ++i;
      } else {
        step(decoded.code_point, text.substr(i, decoded.length));
        i += decoded.length;
      }
    }
  }

 private:
  // Consumes one character `c`, whose bytes in the input are `bytes`.
  void step(char32_t c, std::string_view bytes) {
    if (c == 0x1B) {
      state_ = State::Escape;
      return;
    }
    if (c == 0x18 || c == 0x1A) {  // CAN and SUB abort any sequence
      state_ = State::Ground;
      return;
    }
    if (c >= 0x80 && c <= 0x9F) {
      state_ = after_c1_control(c);
      return;
    }
    switch (state_) {
      case State::Ground:
        if (c >= 0x20 ? c != 0x7F : is_kept_control(c)) out_.append(bytes);
        return;
      case State::Escape:
      case State::EscapeIntermediate:
      case State::ControlSequence:
        // C0 controls take effect inside these sequences; the sequence goes on.
        if (c < 0x20) {
          if (is_kept_control(c)) out_.append(bytes);
          return;
        }
        if (c >= 0x7F) return;  // DEL, and text a terminal would not accept here
        if (state_ == State::Escape) {
          state_ = after_escape(c);
        } else if (state_ == State::EscapeIntermediate) {
          if (c >= 0x30) state_ = State::Ground;
        } else if (c >= 0x40) {
          state_ = State::Ground;
        }
        return;
      case State::CommandString:
        if (c == 0x07) state_ = State::Ground;
        return;
      case State::ControlString:
        return;
    }
  }

  std::string& out_;
  State state_ = State::Ground;
};

}  // namespace

void strip_escapes(std::string_view text, std::string& out) {
  Stripper(out).feed(text);
}

}  // namespace marblecove::logging
