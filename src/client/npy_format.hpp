#pragma once

// The .npy file form of an array, which numpy.load and numpy.lib.format read:
// a magic string, a version, a header (a Python dict literal, padded with
// spaces to a multiple of 64 bytes, ending in a line feed) and the data.
// Versions 1.0 (a 16-bit header length) and 2.0 (32-bit) are read and
// written; anything this code does not fully understand is refused with the
// reason, never guessed at.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marblecove::npy {

// What the header says, and what follows from it.
struct Header {
  std::string descr;               // numpy's type string: "<f8", "|u1", ">i4"
  bool fortran_order = false;      // the data is in column-major order
  std::vector<std::size_t> shape;  // empty: a 0-d array (one element)
  std::size_t item_size = 0;       // bytes per element, from descr
  std::size_t data_offset = 0;     // where the data starts: the header's length
  std::size_t data_size = 0;       // elements times item_size
};

// The size in bytes of one element of `descr`, a byte order ('<', '>', or
// '|' for one-byte kinds) then a kind and a size: b1, i1 i2 i4 i8, u1 u2 u4
// u8, f2 f4 f8, c8 c16. The reason otherwise (a native '=' order, whose
// meaning depends on the machine that wrote it, structured and object
// types, strings, dates, long doubles: all refused).
std::expected<std::size_t, std::string> item_size(std::string_view descr);

// The header bytes for an array of `shape` and `descr` in C order, laid out
// as numpy lays out its own (version 1.0 unless the header needs 2.0; the
// data aligned to 64 bytes).
std::expected<std::string, std::string> write_header(std::string_view descr,
                                                     std::span<const std::size_t> shape);

// Reads the header at the start of `file` (the whole file) and checks that
// the data it promises is exactly what follows it.
std::expected<Header, std::string> read_header(std::span<const std::byte> file);

}  // namespace marblecove::npy
