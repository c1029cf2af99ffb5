// Writes handed over to be written in turn: every one is written once, in
// the order handed over, and its owner told; a writer that has written a
// few batches while others kept handing lines over passes the task to the
// owner of the oldest waiting write, or writes on when that owner cannot
// take it. Standard error goes to a file, read back afterwards.
#include "logging/queued_writes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/captured_stderr.hpp"

namespace marblecove::logging {
namespace {

// An owner that, each time one of its writes is out, hands over the next
// one, until it has handed over `count`: lines that keep coming while the
// writer writes. Takes the writing task when asked if `takes_over`.
class Feeder final : public QueuedWriteOwner, public std::enable_shared_from_this<Feeder> {
 public:
  Feeder(int count, bool takes_over) : count_(count), takes_over_(takes_over) {}

  void hand_over_next() {
    const int n = handed_++;
    write_in_turn({"line " + std::to_string(n) + "\n", false, shared_from_this(),
                   static_cast<std::uint64_t>(n)});
  }

  void written(std::uint64_t ticket, std::string) noexcept override {
    {
      const std::lock_guard lock(mutex_);
      told_.push_back(ticket);
    }
    if (handed_ < count_) hand_over_next();
  }

  bool ask_to_take_over() noexcept override {
    ++asked_;
    return takes_over_;
  }

  std::vector<std::uint64_t> told() {
    const std::lock_guard lock(mutex_);
    return told_;
  }
  int asked() const { return asked_; }

 private:
  const int count_;
  const bool takes_over_;
  int handed_ = 0;
  int asked_ = 0;
  std::mutex mutex_;
  std::vector<std::uint64_t> told_;
};

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

std::vector<std::uint64_t> tickets(int count) {
  std::vector<std::uint64_t> all;
  for (int i = 0; i < count; ++i) all.push_back(static_cast<std::uint64_t>(i));
  return all;
}

TEST(QueuedWrites, AWriterThatCannotPassTheTaskOnWritesEverythingInOrder) {
  const testing::CapturedStderr file;
  auto feeder = std::make_shared<Feeder>(20, false);
  feeder->hand_over_next();
  EXPECT_EQ(feeder->told(), tickets(20));
  EXPECT_EQ(file.text(), numbered_lines(20));
  EXPECT_GT(feeder->asked(), 0);
}

TEST(QueuedWrites, AWriterPassesTheTaskToTheOldestWaitingWritesOwner) {
  const testing::CapturedStderr file;
  auto feeder = std::make_shared<Feeder>(20, true);
  feeder->hand_over_next();
  // The writer stopped after a few writes, with the task passed on and the
  // rest still queued.
  EXPECT_EQ(feeder->asked(), 1);
  const auto told_before = feeder->told().size();
  EXPECT_LT(told_before, 20u);
  // A write handed over meanwhile waits in turn: nobody else writes.
  EXPECT_EQ(file.text(), numbered_lines(static_cast<int>(told_before)));
  // Taken up where it was left, again and again until nothing is left.
  while (feeder->told().size() < 20) {
    const auto asked = feeder->asked();
    take_over_writing(feeder.get());
    ASSERT_TRUE(feeder->asked() > asked || feeder->told().size() == 20);
  }
  EXPECT_EQ(feeder->told(), tickets(20));
  EXPECT_EQ(file.text(), numbered_lines(20));
  // The task is free again: the next write is written at once.
  auto next = std::make_shared<Feeder>(1, true);
  next->hand_over_next();
  EXPECT_EQ(next->told().size(), 1u);
}

TEST(QueuedWrites, ATaskPassedToAnOwnerThatStopsIsDoneAtItsStopAndOthersCannotTakeIt) {
  const testing::CapturedStderr file;
  auto feeder = std::make_shared<Feeder>(12, true);
  feeder->hand_over_next();
  ASSERT_EQ(feeder->asked(), 1);
  const auto told_before = feeder->told().size();
  auto stranger = std::make_shared<Feeder>(1, true);
  take_over_writing(stranger.get());
  EXPECT_EQ(feeder->told().size(), told_before);
  // What its thread does as it stops.
  take_over_writing(feeder.get());
  while (feeder->told().size() < 12) take_over_writing(feeder.get());
  EXPECT_EQ(file.text(), numbered_lines(12));
}

TEST(QueuedWrites, WhatIsQueuedIsWrittenBeforeTheProcessEnds) {
  const testing::CapturedStderr file;
  auto feeder = std::make_shared<Feeder>(10, true);
  feeder->hand_over_next();
  ASSERT_LT(feeder->told().size(), 10u);
  // What the process writes before it ends without unwinding: the queued
  // writes, and (as their owner is told) whatever that hands over next.
  while (feeder->told().size() < 10) write_queued_lines();
  EXPECT_EQ(file.text(), numbered_lines(10));
  // The task still waits for its owner, who finds nothing left.
  take_over_writing(feeder.get());
  auto next = std::make_shared<Feeder>(1, false);
  next->hand_over_next();
  EXPECT_EQ(next->told().size(), 1u);
}

}  // namespace
}  // namespace marblecove::logging
