// handover.cpp: `handover consume KEY` waits for the array stored under
// KEY, for up to 30 s, and prints its shape and sum; `handover produce KEY`
// stores a 3 x 4 array of doubles there and seals it. Either may start
// first; KEY comes from `marblecove reserve`.
#include <marblecove/client.hpp>
#include <marblecove/shared_array.hpp>

#include <chrono>
#include <cstdio>
#include <string_view>

int fail(const marblecove::ClientError& error) {
  return std::fprintf(stderr, "%s\n", describe(error).c_str()), 1;
}

int main(int argc, char** argv) {
  auto client = marblecove::Client::connect();
  if (!client) return fail(client.error());
  if (argc == 3 && std::string_view(argv[1]) == "produce") {
    auto path = client->get_path(argv[2]);
    if (!path || !*path) return std::fprintf(stderr, "unknown key\n"), 1;
    const std::size_t shape[] = {3, 4};
    auto array = create_array(*client, marblecove::Reservation{argv[2], **path}, shape, "<f8");
    if (!array) return fail(array.error());
    auto values = array->values<double>();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * static_cast<double>(i);
    auto sealed = array->seal();  // complete: waiting readers wake now
    return sealed ? 0 : fail(sealed.error());
  }
  if (argc == 3 && std::string_view(argv[1]) == "consume") {
    auto array = open_array(*client, argv[2], std::chrono::seconds(30));  // read-only, no copy
    if (!array) return fail(array.error());
    double sum = 0;
    for (const double value : array->values<const double>()) sum += value;
    std::printf("%zu x %zu %s sum %g\n", array->shape()[0], array->shape()[1],
                array->dtype().c_str(), sum);
    return 0;
  }
  return std::fprintf(stderr, "usage: handover produce KEY | handover consume KEY\n"), 2;
}
