#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dapplin/platform/ObserverList.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAre;
using Names = ObserverList<std::string, int>;

// Every notifier of the desktop (workspace, input monitor, X connection) delivers by these
// rules; callbacks that change the registrations while one notification is delivered are
// the cases each copy once had to get right alone.
TEST(ObserverList, ANotificationReachesTheMatchingRegistrationsOfItsStartInOrder) {
  Names list;
  std::vector<std::string> heard;
  Names::Token second = 0;
  Names::Token late = 0;
  const Names::Token first = list.add("a", [&](int value) {
    heard.push_back("first " + std::to_string(value));
    list.remove(second);  // removed before its turn: not called
    late = list.add("a", [&](int) { heard.push_back("late"); });  // waits for the next one
  });
  second = list.add("a", [&](int) { heard.push_back("second"); });
  Names::Token self = 0;
  self = list.add("a", [&](int) {
    heard.push_back("self");
    list.remove(self);  // its own registration, while it runs
  });
  list.add("b", [&](int) { heard.push_back("other name"); });

  list.notify([](const std::string& name) { return name == "a"; }, 1);
  EXPECT_THAT(heard, ElementsAre("first 1", "self"));

  heard.clear();
  list.remove(first);
  list.notify([](const std::string& name) { return name == "a"; }, 2);
  EXPECT_THAT(heard, ElementsAre("late"));

  heard.clear();
  list.notifyAll(3);
  EXPECT_THAT(heard, ElementsAre("other name", "late"));
}

TEST(ObserverList, TokensAreNeverReusedAndRemovingTwiceIsNothing) {
  ObserverList<NoFilter> list;
  EXPECT_TRUE(list.empty());
  const auto one = list.add({}, [] {});
  EXPECT_EQ(one, 1u);
  EXPECT_TRUE(list.remove(one));
  EXPECT_FALSE(list.remove(one));
  EXPECT_FALSE(list.remove(99));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.add({}, [] {}), 2u);
  EXPECT_FALSE(list.empty());
}

}  // namespace
}  // namespace dapplin
