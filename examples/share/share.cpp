// share.cpp: `share put` writes a region and prints its key;
// `share get KEY` maps it in another process, prints its text and deletes it.
#include <marblecove/client.hpp>

#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  auto client = marblecove::Client::connect();
  if (!client) return std::fprintf(stderr, "%s\n", describe(client.error()).c_str()), 1;
  if (argc == 2 && std::string_view(argv[1]) == "put") {
    auto region = client->create_shared(1 << 20);  // 1 MiB of zeros, its space reserved
    if (!region) return std::fprintf(stderr, "%s\n", describe(region.error()).c_str()), 1;
    std::memcpy(region->bytes().data(), "Large data, shared in place.", 28);
    std::printf("%s\n", region->key().c_str());  // hand the key to the other process
    return 0;  // the region is unmapped; the file stays
  }
  if (argc == 3 && std::string_view(argv[1]) == "get") {
    auto region = client->open_shared(argv[2]);  // read-only, the same pages: no copy
    if (!region) return std::fprintf(stderr, "%s\n", describe(region.error()).c_str()), 1;
    std::printf("%s\n", reinterpret_cast<const char*>(region->bytes().data()));
    return client->delete_key(argv[2]) ? 0 : 1;  // the daemon deletes the file
  }
  return std::fprintf(stderr, "usage: share put | share get KEY\n"), 2;
}
