#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace marblecove::text {

// Appends the debug form of a path: in double quotes, with \0 \t \n \r \" \'
// \\ for those characters, \u{h} for characters that are invisible or
// unassigned (Grapheme_Extend, and the general categories Cc, Cf, Cs, Co,
// Cn, Zl, Zp and Zs other than the plain space). Everything else as is, in
// UTF-8.
//
// A path of bytes (Linux) is read as UTF-8; each byte that is not part of
// well-formed UTF-8 is shown as \xHH. A path of UTF-16 code units (Windows;
// one unit per wchar_t) joins each surrogate pair into its code point and
// shows an unpaired surrogate as \u{h}.
void append_debug_form(std::string& out, std::string_view native_path);
void append_debug_form(std::string& out, std::wstring_view native_path);
void append_debug_form(fmt::memory_buffer& out, std::string_view native_path);
void append_debug_form(fmt::memory_buffer& out, std::wstring_view native_path);

// Wraps a path in the system's own form so that fmt writes its debug form:
// fmt::format("{}", DebugPath{path}).
class DebugPath {
 public:
  DebugPath(std::string_view native_path) : bytes_(native_path) {}
  DebugPath(std::wstring_view native_path) : utf16_(native_path), wide_(true) {}

  void append_to(fmt::memory_buffer& out) const {
    if (wide_) {
      append_debug_form(out, utf16_);
    } else {
      append_debug_form(out, bytes_);
    }
  }

 private:
  std::string_view bytes_;
  std::wstring_view utf16_;
  bool wide_ = false;
};

}  // namespace marblecove::text

template <>
struct fmt::formatter<marblecove::text::DebugPath> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const marblecove::text::DebugPath& wrapped, FormatContext& context) const {
    // On the stack, so that formatting a path allocates nothing for paths of
    // ordinary length, and no per-thread object outlives its thread.
    fmt::memory_buffer debug;
    wrapped.append_to(debug);
    return fmt::formatter<std::string_view>::format(std::string_view(debug.data(), debug.size()),
                                                    context);
  }
};
