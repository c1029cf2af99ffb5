// The rule for what an answer of the kernel's socket diagnostics proves, as
// a table of answers recorded from the kernel. The Python client's tests
// read the same table.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/linux/peer_verdict.hpp"

namespace marblecove::platform::linux_backend {
namespace {

constexpr std::uint32_t loopback = 0x7f000001;

// The socket asked for: the daemon's client at port 40000 (the daemon asks
// about it), or the daemon's end (a client asks about it).
ConnectionEnds asked_by(const std::string& asker) {
  if (asker == "daemon") return {loopback, 40000, loopback, 56789};
  if (asker == "listener") return {loopback, 56789, 0, 0};
  return {loopback, 56789, loopback, 40000};
}

ConnectionEnds answered_ends(const std::string& kind, const ConnectionEnds& asked) {
  if (kind == "exact") return asked;
  if (kind == "listener") return {asked.own_address, asked.own_port, 0, 0};
  if (kind == "wildcard") return {0, asked.own_port, 0, 0};
  if (kind == "port") return {asked.own_address, asked.own_port, asked.peer_address, 40001};
  if (kind == "swapped") return asked.seen_from_peer();
  ADD_FAILURE() << "unknown ends " << kind;
  return {};
}

TEST(PeerVerdict, AnswersRecordedFromTheKernel) {
  const std::map<std::string, Asker> askers = {{"daemon", Asker::Daemon},
                                               {"client", Asker::Client},
                                               {"listener", Asker::ClientAboutListener}};
  const std::map<std::string, AnswerVerdict> verdicts = {
      {"owner", AnswerVerdict::Owner},
      {"ask-listener", AnswerVerdict::AskListener},
      {"closed", AnswerVerdict::Closed},
      {"not-asked", AnswerVerdict::NotAsked}};

  std::ifstream table(PEER_ANSWERS_TABLE);
  ASSERT_TRUE(table) << PEER_ANSWERS_TABLE;
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string asker, ends, verdict;
    int state = 0, timer = 0, inode = 0;
    fields >> asker >> state >> timer >> inode >> ends >> verdict;
    SCOPED_TRACE(line);
    ASSERT_TRUE(fields) << "a malformed row";
    ASSERT_TRUE(askers.contains(asker) && verdicts.contains(verdict));
    const ConnectionEnds asked = asked_by(asker);
    const SocketAnswer answer{static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(timer),
                              1000, static_cast<std::uint32_t>(inode), answered_ends(ends, asked)};
    EXPECT_EQ(judge_answer(askers.at(asker), asked, answer), verdicts.at(verdict));
    ++rows;
  }
  EXPECT_GT(rows, 0) << "an empty table proves nothing";
}

}  // namespace
}  // namespace marblecove::platform::linux_backend
