// The notice for a desktop that shows no tray items, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/app/TrayHostNotice.hpp"
#include "tests/support/CallLog.hpp"
#include "tests/support/FakeShellServices.hpp"
#include "tests/support/ManualDispatch.hpp"

namespace dapplin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Desktop {
  testing::CallLog log;
  testing::ManualDispatch dispatch;
  testing::FakeNotifier notifier{log};
  testing::FakeAlerts alerts{log};
  testing::FakeApplication application{log};
  bool host = false;
  TrayHostNotice notice{TrayHostNotice::Services{dispatch.mainQueue(), notifier, alerts,
                                                 application, [this] {
                                                   log.add("hostPresent");
                                                   return host;
                                                 }}};
};

TEST(TrayHostNotice, LooksOnceAfterTheGracePeriodAndSaysItOnlyWithoutAPanel) {
  struct Case {
    const char* name;
    bool host;
    bool served;
    ModalResponse answer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a panel shows the item", true, true, std::nullopt, {"hostPresent"}},
      {"no panel: a notification", false, true, std::nullopt,
       {"hostPresent", "notifier.notify(Dapplin has no tray icon on this desktop)"}},
      {"no panel and no notifications: the alert, and Keep Running", false, false,
       kAlertSecondButton,
       {"hostPresent", "notifier.notify(Dapplin has no tray icon on this desktop) -> false",
        "alerts.makeAlert", "application.activate", "alert.runModal -> button 1"}},
      {"no panel and no notifications: the alert quits", false, false, kAlertFirstButton,
       {"hostPresent", "notifier.notify(Dapplin has no tray icon on this desktop) -> false",
        "alerts.makeAlert", "application.activate", "alert.runModal -> button 0",
        "application.terminate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    desktop.host = c.host;
    desktop.notifier.served = c.served;
    desktop.alerts.responses = {c.answer};
    desktop.notice.start();
    // A panel started by the same login has until then to come up.
    desktop.dispatch.advanceBy(TrayHostNotice::kGracePeriod - 0.001);
    EXPECT_THAT(desktop.log.take(), IsEmpty());
    desktop.dispatch.advanceBy(0.001);
    EXPECT_EQ(desktop.log.take(), c.calls);
    // Once only.
    desktop.dispatch.advanceBy(3600);
    EXPECT_THAT(desktop.log.take(), IsEmpty());
  }
}

TEST(TrayHostNotice, TheNoticeSaysHowToQuit) {
  Desktop desktop;
  desktop.notice.start();
  desktop.dispatch.advanceBy(TrayHostNotice::kGracePeriod);
  ASSERT_EQ(desktop.notifier.shown.size(), 1u);
  EXPECT_THAT(desktop.notifier.shown[0].second, HasSubstr("To quit Dapplin, run: pkill -x dapplin"));

  Desktop alerted;
  alerted.notifier.served = false;
  alerted.notice.start();
  alerted.dispatch.advanceBy(TrayHostNotice::kGracePeriod);
  ASSERT_EQ(alerted.alerts.alerts.size(), 1u);
  EXPECT_THAT(alerted.alerts.alerts[0].buttons, ElementsAre("Quit Dapplin", "Keep Running"));
}

TEST(TrayHostNotice, NothingHappensOnceTheNoticeIsGone) {
  testing::CallLog log;
  testing::ManualDispatch dispatch;
  testing::FakeNotifier notifier{log};
  testing::FakeAlerts alerts{log};
  testing::FakeApplication application{log};
  auto notice = std::make_unique<TrayHostNotice>(TrayHostNotice::Services{
      dispatch.mainQueue(), notifier, alerts, application, [] { return false; }});
  notice->start();
  notice.reset();
  dispatch.advanceBy(TrayHostNotice::kGracePeriod);
  EXPECT_THAT(log.take(), IsEmpty());
}

}  // namespace
}  // namespace dapplin
