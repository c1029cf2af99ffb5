#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marblecove::protocol {

// A path travels on the wire as UTF-8 text. These overloads convert between
// that text and the system's own form of a path (`NativePath`): bytes on
// Linux, UTF-16 code units on Windows.

// The UTF-8 text of a native path, or nothing when it has none (bytes that
// are not UTF-8, an unpaired surrogate). A byte path is returned as it is;
// a UTF-16 path is converted into `scratch`.
std::optional<std::string_view> path_text(const std::string& native, std::string& scratch);
std::optional<std::string_view> path_text(const std::wstring& native, std::string& scratch);

// Stores the native form of a path read from the wire (well-formed UTF-8).
void assign_path(std::string& native, std::string&& text);
void assign_path(std::wstring& native, std::string&& text);

}  // namespace marblecove::protocol
