// Requests a browser sends when a web page tries to reach the daemon,
// replayed byte for byte (recorded from headless Chromium; see
// browser_requests/README.md).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/daemon_process.hpp"
#include "support/temp_directory.hpp"
#include "support/test_client.hpp"

namespace marblecove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string empty_key_list = R"({"status":"Ok","message":null,"path":null,"keys":[]})"
                                   "\n";

std::string read_fixture(const std::string& name) {
  std::ifstream file(std::filesystem::path(BROWSER_REQUESTS_DIR) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class BrowserRequest : public ::testing::TestWithParam<std::string> {};

// The request line ends the connection: neither the commands in a body nor a
// command pipelined after the whole request is carried out, the daemon stays
// up with nothing reserved, and it says why it closed the connection.
TEST_P(BrowserRequest, EndsTheConnectionAndLeavesTheDaemonUntouched) {
  const std::string request = read_fixture(GetParam());
  ASSERT_THAT(request,
              ::testing::AnyOf(::testing::StartsWith("GET "), ::testing::StartsWith("POST ")));
  ScratchDirectory tmpdir;
  auto daemon = DaemonProcess::start({{"TMPDIR", tmpdir.path().string()}});
  ASSERT_TRUE(daemon);

  auto browser = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(browser);
  browser->send(request + "{\"action\":\"RequestPath\"}\n");
  EXPECT_EQ(browser->read_until_closed(), "") << "no reply to anything";

  auto checker = TestClient::connect(DaemonProcess::port);
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->request("{\"action\":\"ListKeys\"}\n"), empty_key_list);
  EXPECT_EQ(::kill(daemon->pid(), 0), 0) << "the daemon is gone";
  EXPECT_TRUE(std::filesystem::is_empty(tmpdir.path()));
  EXPECT_THAT(daemon->log_lines(),
              ::testing::Contains(MatchesRegex(
                  R"(.* WARN  marblecoved\] Closed the connection from 127\.0\.0\.1:[0-9]+: it )"
                  R"(sent an HTTP request, .*)")));
}

INSTANTIATE_TEST_SUITE_P(Chromium, BrowserRequest,
                         ::testing::Values("fetch-no-cors-post.bin", "form-text-plain-post.bin",
                                           "img-get.bin", "img-get-query.bin"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param) {
                             if (c == '.') break;
                             if (c != '-') name += c;
                           }
                           return name;
                         });

// One page that tries again and again is reported once a minute, not once a
// request; every try is still refused.
TEST(HttpGuard, WarnsAtMostOnceAMinute) {
  auto daemon = DaemonProcess::start();
  ASSERT_TRUE(daemon);
  const std::string request = read_fixture("fetch-no-cors-post.bin");
  for (int i = 0; i < 5; ++i) {
    auto browser = TestClient::connect(DaemonProcess::port);
    ASSERT_TRUE(browser);
    browser->send(request);
    EXPECT_EQ(browser->read_until_closed(), "");
  }
  EXPECT_EQ(TestClient::connect(DaemonProcess::port)->request("{\"action\":\"Ping\"}\n"),
            pong_reply);
  const std::string log = daemon->standard_error();
  std::size_t warnings = 0;
  for (auto at = log.find("sent an HTTP request"); at != std::string::npos;
       at = log.find("sent an HTTP request", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << log;
}

}  // namespace
}  // namespace marblecove::testing
