// The .npy header reader and writer: numpy's own bytes, and a table of
// headers that must be refused with their reason.
#include "client/npy_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marblecove::npy {
namespace {

// The span only views the string's own storage, so `text` must outlive it and stay unchanged. Both
// tables below keep their files in named cases for this reason.
std::span<const std::byte> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// A version 1.0 header around `dict`, padded as numpy pads, then `data`
// bytes of zeros.
std::string file_with(const std::string& dict, std::size_t data, char major = 1) {
  // The length field takes two bytes in version 1.0 and four for any other `major`. Magic,
  // version, length field, dictionary, spaces and the closing line feed together come to a
  // multiple of 64, which is where the data starts.
  std::string text = dict;
  const std::size_t field = major == 1 ? 2 : 4;
  while ((6 + 2 + field + text.size() + 1) % 64 != 0) text += ' ';
  text += '\n';
  // `major` goes in as a byte value, not a digit. The zero minor version is added as a char,
  // because a NUL inside a plain literal would end the string there.
  std::string file = std::string("\x93NUMPY") + major + '\0';
  // Little-endian, and counted after padding, so the length covers the spaces and the line feed.
  for (std::size_t i = 0; i < field; ++i)
    file += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
  return file + text + std::string(data, '\0');
}

TEST(NpyFormat, WritesTheHeaderNumpyWrites) {
  // numpy.lib.format.write_array_header_1_0 of these arrays, byte for byte.
  const std::string numpy_3x4 = std::string("\x93NUMPY\x01\x00v\x00", 10) +
                                "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }" +
                                std::string(58, ' ') + "\n";
  // The explicit 10 keeps the NUL bytes of the preamble. The length byte is 'v', 118: here 55
  // characters of dictionary, 62 spaces and a line feed, above 59, 58 and one. Both headers so end
  // at byte 128.
  const std::string numpy_0d = std::string("\x93NUMPY\x01\x00v\x00", 10) +
                               "{'descr': '<f8', 'fortran_order': False, 'shape': (), }" +
                               std::string(62, ' ') + "\n";
  const std::size_t shape[] = {3, 4};
  EXPECT_EQ(write_header("<f8", shape), numpy_3x4);
  EXPECT_EQ(write_header("<f8", std::span<const std::size_t>()), numpy_0d);
}

TEST(NpyFormat, ReadsWhatItWritesAndOtherSpellings) {
  struct Case {
    std::string file;
    std::string descr;
    bool fortran;
    std::vector<std::size_t> shape;
  };
  const std::size_t shape_5[] = {5};
  // The data sizes must match the shapes: six '>i2' take 12 bytes, a zero length leaves none
  // whatever the other lengths are, and an empty shape still holds one element.
  const Case cases[] = {
      {*write_header("|u1", shape_5) + std::string(5, '\0'), "|u1", false, {5}},
      {file_with("{'shape': (2, 3), 'fortran_order': True, 'descr': '>i2'}", 12),
       ">i2",
       true,
       {2, 3}},
      {file_with("{ \"descr\" : '<c16' , 'fortran_order' : False , 'shape' : ( 0 , 7 , ) , }", 0,
                 2),
       "<c16",
       false,
       {0, 7}},
      {file_with("{'descr': '|b1', 'fortran_order': False, 'shape': (), }", 1), "|b1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto header = read_header(bytes_of(c.file));
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->descr, c.descr);
    EXPECT_EQ(header->fortran_order, c.fortran);
    EXPECT_EQ(header->shape, c.shape);
    EXPECT_EQ(header->data_offset % 64, 0u);
    // The data must reach exactly to the end of the file, with nothing left over.
    EXPECT_EQ(header->data_offset + header->data_size, c.file.size());
  }
}

TEST(NpyFormat, RefusesWhatItDoesNotUnderstand) {
  const std::string ok = "{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }";
  struct Case {
    std::string file;
    std::string reason;
  };
  // Where the dictionary is at fault, the data mostly has the size the entry would need, such as
  // 24 bytes for two '<U3', so that a size mismatch is not what gets reported. 4294967296 squared
  // is 2^64, which wraps to 0 in 64 bits and would then agree with the empty data. The last file
  // claims 255 bytes of header and holds one.
  const Case cases[] = {
      {"not an array", "magic"},
      {file_with(ok, 16, 3), "version 3.0"},
      {file_with(ok, 8), "promises 16 bytes of data and the file holds 8"},
      {file_with(ok, 24), "promises 16 bytes of data and the file holds 24"},
      {file_with("{'descr': '=f8', 'fortran_order': False, 'shape': (2,), }", 16), "'=f8'"},
      {file_with("{'descr': '<f16', 'fortran_order': False, 'shape': (2,), }", 32), "'<f16'"},
      {file_with("{'descr': '<U3', 'fortran_order': False, 'shape': (2,), }", 24), "'<U3'"},
      {file_with("{'descr': '|i4', 'fortran_order': False, 'shape': (2,), }", 8), "'|i4'"},
      {file_with("{'descr': [('a', '<i4')], 'fortran_order': False, 'shape': (2,), }", 8),
       "not a plain type string"},
      {file_with("{'descr': '<f8', 'fortran_order': 0, 'shape': (2,), }", 16), "fortran_order"},
      {file_with("{'descr': '<f8', 'fortran_order': False, 'shape': (2), }", 16), "not a tuple"},
      {file_with("{'descr': '<f8', 'fortran_order': False, 'shape': (2, -1), }", 16),
       "whole numbers"},
      {file_with("{'descr': '<f8', 'fortran_order': False}", 16), "lacks"},
      {file_with("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), 'x': 1}", 16),
       "unknown entry 'x'"},
      {file_with("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), } tail", 16), "padding"},
      {file_with("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967296, 4294967296), }",
                 0),
       "too large"},
      {std::string("\x93NUMPY\x01\x00\xff\x00{", 11), "ends inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto header = read_header(bytes_of(c.file));
    ASSERT_FALSE(header.has_value());
    // A fragment is enough, so the rest of the message can change freely.
    EXPECT_NE(header.error().find(c.reason), std::string::npos) << header.error();
  }
}

}  // namespace
}  // namespace marblecove::npy
