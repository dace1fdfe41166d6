// The notice for a desktop that shows no tray items, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Dapplin/app/TrayHostNotice.hpp"
#include "tests/support/CallLog.hpp"
#include "tests/support/FakeShellServices.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/RecordingLog.hpp"

namespace dapplin {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Spelled out here instead of taken from TrayHostNotice, so that a change to the text the user
// reads has to be made in both places.
constexpr const char* kSummary = "Dapplin has no tray icon on this desktop";

// The order of the members matters. The notifier needs the call log, and the notice needs
// everything above it, so the notice is built last and destroyed first. Its callback holds this,
// so a Desktop must stay where it was built.
struct Desktop {
  testing::CallLog calls;
  testing::ManualDispatch dispatch;
  testing::FakeNotifier notifier{calls};
  testing::RecordingLog log;
  bool host = false;
  TrayHostNotice notice{TrayHostNotice::Services{dispatch.mainQueue(), notifier, log, [this] {
                                                   // The look is written to the same log as the
                                                   // notification, so one comparison checks both that
                                                   // each happened and that the look came first.
                                                   calls.add("hostPresent");
                                                   return host;
                                                 }}};
};

TEST(TrayHostNotice, LooksOnceAfterTheGracePeriodAndSaysItOnlyWithoutAPanel) {
  // The served flag decides whether the notifier accepts a notification. A refused one is logged
  // with "-> false", and only then is a line in the program's log expected.
  struct Case {
    const char* name;
    bool host;
    bool served;
    std::vector<std::string> calls;
    std::size_t logged;
  };
  const Case cases[] = {
      {"a panel shows the item", true, true, {"hostPresent"}, 0},
      {"no panel: a notification",
       false,
       true,
       {"hostPresent", std::string("notifier.notify(") + kSummary + ")"},
       0},
      {"no panel and no notifications: the log",
       false,
       false,
       {"hostPresent", std::string("notifier.notify(") + kSummary + ") -> false"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    desktop.host = c.host;
    desktop.notifier.served = c.served;
    desktop.notice.start();
    // A panel started by the same login has until then to come up.
    desktop.dispatch.advanceBy(TrayHostNotice::kGracePeriod - 0.001);
    // One millisecond before the grace period ends not even the look has happened, since
    // "hostPresent" would show up here. Taking the calls also empties the list, so the later
    // checks see new calls only.
    EXPECT_THAT(desktop.calls.take(), IsEmpty());
    desktop.dispatch.advanceBy(0.001);
    EXPECT_EQ(desktop.calls.take(), c.calls);
    EXPECT_EQ(desktop.log.lines().size(), c.logged);
    // Once only.
    desktop.dispatch.advanceBy(3600);
    // An hour later there must be no second look. The log lines are not emptied by reading, so
    // their count has to stay as it was.
    EXPECT_THAT(desktop.calls.take(), IsEmpty());
    EXPECT_EQ(desktop.log.lines().size(), c.logged);
  }
}

TEST(TrayHostNotice, TheNoticeSaysHowToQuit) {
  Desktop notified;
  notified.notice.start();
  notified.dispatch.advanceBy(TrayHostNotice::kGracePeriod);
  // An ASSERT, because the next lines read element 0, which an empty list does not have.
  ASSERT_EQ(notified.notifier.shown.size(), 1u);
  EXPECT_EQ(notified.notifier.shown[0].first, kSummary);
  EXPECT_THAT(notified.notifier.shown[0].second,
              HasSubstr("To quit Dapplin, run: pkill -x dapplin"));

  Desktop logged;
  logged.notifier.served = false;
  logged.notice.start();
  logged.dispatch.advanceBy(TrayHostNotice::kGracePeriod);
  ASSERT_EQ(logged.log.lines().size(), 1u);
  EXPECT_THAT(logged.log.lines()[0], HasSubstr(kSummary));
  EXPECT_THAT(logged.log.lines()[0], HasSubstr("To quit Dapplin, run: pkill -x dapplin"));
}

// The parts are built one by one here instead of through Desktop, because the notice has to go
// while the dispatcher, notifier and log live on.
TEST(TrayHostNotice, NothingHappensOnceTheNoticeIsGone) {
  testing::CallLog calls;
  testing::ManualDispatch dispatch;
  testing::FakeNotifier notifier{calls};
  testing::RecordingLog log;
  auto notice = std::make_unique<TrayHostNotice>(
      TrayHostNotice::Services{dispatch.mainQueue(), notifier, log, [] { return false; }});
  notice->start();
  // The grace period is still running at this point. Advancing by all of it afterwards reaches the
  // moment when the look was due, and a callback that outlived the notice would then notify.
  notice.reset();
  dispatch.advanceBy(TrayHostNotice::kGracePeriod);
  EXPECT_THAT(calls.take(), IsEmpty());
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace dapplin
