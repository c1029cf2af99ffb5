// A test program for shared arrays across the two clients.
//   array_tool write DTYPE [LENGTH...]   a new array, each data byte its
//                                        offset mod 251, sealed; prints KEY
//   array_tool read KEY SECONDS          waits for the array and prints
//                                        "DTYPE SHAPE FORTRAN HEX" (SHAPE as
//                                        lengths joined by x, "-" for 0-d)
// Failures: the error's text on standard error, status 1.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/shared_array.hpp"

namespace {

int fail(const marblecove::ClientError& error) {
  std::fprintf(stderr, "%s\n", describe(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto client = marblecove::Client::connect();
  if (!client) return fail(client.error());
  const std::string_view verb = argc > 1 ? argv[1] : "";
  if (verb == "write" && argc >= 3) {
    std::vector<std::size_t> shape;
    for (int i = 3; i < argc; ++i) shape.push_back(std::stoull(argv[i]));
    auto array = marblecove::create_array(*client, shape, argv[2]);
    if (!array) return fail(array.error());
    auto data = array->data();
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i % 251);
    if (auto sealed = array->seal(); !sealed) return fail(sealed.error());
    std::printf("%s\n", array->key().c_str());
    return 0;
  }
  if (verb == "read" && argc == 4) {
    double seconds = 0;
    std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), seconds);
    auto array = marblecove::open_array(
        *client, argv[2], std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    if (!array) return fail(array.error());
    std::string shape;
    for (const std::size_t length : array->shape()) {
      if (!shape.empty()) shape += 'x';
      shape += std::to_string(length);
    }
    std::string hex;
    for (const std::byte byte : array->data()) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[std::to_integer<unsigned>(byte) >> 4];
      hex += digits[std::to_integer<unsigned>(byte) & 15];
    }
    std::printf("%s %s %s %s\n", array->dtype().c_str(), shape.empty() ? "-" : shape.c_str(),
                array->fortran_order() ? "F" : "C", hex.empty() ? "-" : hex.c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: array_tool write DTYPE [LENGTH...] | array_tool read KEY SECONDS\n");
  return 2;
}
