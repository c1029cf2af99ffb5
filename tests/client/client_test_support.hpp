#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "service/in_process_server.hpp"
#include "support/temp_directory.hpp"

namespace marblecove::testing {

// A client against serve_connection in this process, whose reserved names
// lie in a scratch directory of the test's own.
class ClientAgainstServer : public ::testing::Test {
 protected:
  Client connect() {
    auto client = Client::connect("127.0.0.1", server_.port());
    if (!client) throw std::runtime_error(describe(client.error()));
    return std::move(*client);
  }

  ScratchDirectory scratch_;
  TmpdirOverride tmpdir_{scratch_.path().string()};
  InProcessServer server_;
};

// An Ok reply line with `message` and `path` as they are (no escaping).
inline std::string reply(std::string_view message, std::string_view path) {
  return "{\"status\":\"Ok\",\"message\":\"" + std::string(message) + "\",\"path\":\"" +
         std::string(path) + "\",\"keys\":null}\n";
}

// A key of the daemon's form.
inline constexpr std::string_view good_key = "0f8fad5b-d9cb-469f-a165-70867728950e";

}  // namespace marblecove::testing
