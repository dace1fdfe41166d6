#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dapplin/platform/AccessibilityTrust.hpp"
#include "Dapplin/platform/Alert.hpp"
#include "Dapplin/platform/Application.hpp"
#include "Dapplin/platform/BundleInfo.hpp"
#include "Dapplin/platform/LoginItem.hpp"
#include "Dapplin/platform/Notifier.hpp"
#include "Dapplin/platform/SystemSymbols.hpp"
#include "Dapplin/platform/UrlOpener.hpp"
#include "tests/support/CallLog.hpp"

namespace dapplin::testing {

// Fakes of the shell's desktop services. Each records its calls in a shared CallLog and
// answers as the test scripts it.

// The application object. `run` tells the delegate that launching finished, then runs
// `whileRunning` in place of an event loop; `terminate` tells the delegate that the
// application will terminate, as the real one does.
class FakeApplication final : public Application {
 public:
  explicit FakeApplication(CallLog& log) : log(log) {}

  void setDelegate(std::weak_ptr<ApplicationDelegate> value) override;
  bool setActivationPolicy(ActivationPolicy policy) override;
  void run() override;
  void terminate() override;
  void activate() override;

  // The user opens the running application again; absent when there is no delegate.
  std::optional<bool> reopen(bool hasVisibleWindows = false);

  std::weak_ptr<ApplicationDelegate> delegate;
  std::optional<ActivationPolicy> policy;
  std::function<void()> whileRunning;

 private:
  CallLog& log;
};

// One alert: its content as set, and the response the test scripted for it.
struct AlertRecord {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
  bool ran = false;
};

// "button 0" for the first button, "dismissed" for none: how the log shows a response.
std::string describe(const ModalResponse& response);

// Makes alerts whose runModal answers with the next scripted response (the first button
// when none is left) and records what each alert held.

class FakeAlerts final : public Alerts {
 public:
  explicit FakeAlerts(CallLog& log) : log(log) {}

  std::unique_ptr<Alert> makeAlert() override;

  std::deque<ModalResponse> responses;
  // Runs inside runModal, while the alert is up.
  std::function<void()> whileShown;
  std::vector<AlertRecord> alerts;

 private:
  class FakeAlert;
  CallLog& log;
};

// Knows the symbols named in `names`.
class FakeSystemSymbols final : public SystemSymbols {
 public:
  std::optional<SymbolImage> imageWithSystemSymbolName(
      const std::string& name, const std::string& accessibilityDescription) override;

  std::set<std::string> names{"folder"};
};

// Records every location it is asked to open; `forms` false makes every string fail to
// form a URL.
class FakeUrlOpener final : public UrlOpener {
 public:
  explicit FakeUrlOpener(CallLog& log) : log(log) {}

  bool openURL(const std::string& url) override;

  bool forms = true;
  std::vector<std::string> opened;

 private:
  CallLog& log;
};

// The permission as the test sets it. The prompting query is recorded; `grantOnPrompt`
// makes the prompt grant the permission (the user says yes at once). Plain queries are
// counted, not recorded, since the shell asks at every turn.
class FakeAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit FakeAccessibilityTrust(CallLog& log) : log(log) {}

  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;

  bool trusted = false;
  bool grantOnPrompt = false;
  // Runs inside the prompting query, while its question is up.
  std::function<void()> whilePrompting;
  int queries = 0;

 private:
  CallLog& log;
};

// Starting at login as the test sets it; `fails` makes every change fail, leaving the state
// as it was. Changes are recorded.
class FakeLoginItem final : public LoginItem {
 public:
  explicit FakeLoginItem(CallLog& log) : log(log) {}

  bool isEnabled() override { return enabled; }
  FolderResult<void> setEnabled(bool enabled) override;

  bool enabled = false;
  bool fails = false;

 private:
  CallLog& log;
};

// Records every notification; `served` false stands for a desktop without a notification
// service, where every notification fails.
class FakeNotifier final : public Notifier {
 public:
  explicit FakeNotifier(CallLog& log) : log(log) {}

  bool notify(const std::string& summary, const std::string& body) override;

  bool served = true;
  std::vector<std::pair<std::string, std::string>> shown;  // summary, body

 private:
  CallLog& log;
};

class FixedBundleInfo final : public BundleInfo {
 public:
  std::optional<std::string> shortVersionString() const override { return version; }

  std::optional<std::string> version = "1.4";
};

}  // namespace dapplin::testing
