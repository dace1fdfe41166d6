/*
 * In-memory fakes of the services an application shell uses, with outcomes set through plain
 * fields. Calls that act are written to `log` in the order they happen, so a test can compare
 * whole sequences. The application passes its life cycle on to a weakly held delegate, and each
 * alert writes into a record that FakeAlerts keeps after the alert is gone.
 */
#include "tests/support/FakeShellServices.hpp"

namespace dapplin::testing {

void FakeApplication::setDelegate(std::weak_ptr<ApplicationDelegate> value) {
  log.add("application.setDelegate");
  delegate = std::move(value);
}

bool FakeApplication::setActivationPolicy(ActivationPolicy value) {
  log.add("application.setActivationPolicy(" + std::to_string(static_cast<int>(value)) + ")");
  policy = value;
  return true;
}

void FakeApplication::run() {
  log.add("application.run");
  // There is no event loop: launching is reported, whileRunning does the test's work, and run()
  // returns when it does. A delegate already destroyed is skipped.
  if (const auto receiver = delegate.lock()) receiver->applicationDidFinishLaunching();
  if (whileRunning) whileRunning();
  log.add("application.run ends");
}

void FakeApplication::terminate() {
  log.add("application.terminate");
  // Only tells the delegate; it neither exits the process nor makes run() return.
  if (const auto receiver = delegate.lock()) receiver->applicationWillTerminate();
}

void FakeApplication::activate() { log.add("application.activate"); }

std::optional<bool> FakeApplication::reopen(bool hasVisibleWindows) {
  log.add("application.reopen");
  const auto receiver = delegate.lock();
  // No delegate gives nullopt, which stays distinct from a delegate that answers false.
  if (!receiver) return std::nullopt;
  return receiver->applicationShouldHandleReopen(hasVisibleWindows);
}

std::string describe(const ModalResponse& response) {
  return response ? "button " + std::to_string(*response) : "dismissed";
}

class FakeAlerts::FakeAlert final : public Alert {
 public:
  FakeAlert(FakeAlerts& owner, std::size_t index) : owner(owner), index(index) {}

  void setMessageText(const std::string& text) override { record().messageText = text; }
  void setInformativeText(const std::string& text) override { record().informativeText = text; }
  void addButtonWithTitle(const std::string& title) override { record().buttons.push_back(title); }

  ModalResponse runModal() override {
    // Queued responses are used up one per alert, in order; with none left the first button is
    // pressed.
    ModalResponse response = kAlertFirstButton;
    if (!owner.responses.empty()) {
      response = owner.responses.front();
      owner.responses.pop_front();
    }
    owner.log.add("alert.runModal -> " + describe(response));
    // Set before whileShown, so that callback already sees this alert as run and its answer in the
    // log.
    record().ran = true;
    if (owner.whileShown) owner.whileShown();
    return response;
  }

 private:
  // Looked up by index each time, so the alert still finds its record after makeAlert has added
  // others. Records must not be removed while an alert is alive.
  AlertRecord& record() { return owner.alerts[index]; }
  FakeAlerts& owner;
  std::size_t index;
};

std::unique_ptr<Alert> FakeAlerts::makeAlert() {
  log.add("alerts.makeAlert");
  alerts.emplace_back();
  return std::make_unique<FakeAlert>(*this, alerts.size() - 1);
}

std::optional<SymbolImage> FakeSystemSymbols::imageWithSystemSymbolName(
    const std::string& name, const std::string& accessibilityDescription) {
  if (names.count(name) == 0) return std::nullopt;
  return SymbolImage{name, accessibilityDescription, false};
}

bool FakeUrlOpener::openURL(const std::string& url) {
  // A refused address is logged as well, but only accepted ones reach `opened`.
  log.add("urlOpener.openURL(" + url + ")" + (forms ? "" : " -> false"));
  if (!forms) return false;
  opened.push_back(url);
  return true;
}

FolderResult<void> FakeLoginItem::setEnabled(bool value) {
  log.add(std::string("loginItem.setEnabled(") + (value ? "true" : "false") + ")" +
          (fails ? " -> failed" : ""));
  // Returns before the assignment, so a failed change leaves `enabled` as it was.
  if (fails) return FolderFailure{FolderError::denied, "Permission denied"};
  enabled = value;
  return {};
}

bool FakeNotifier::notify(const std::string& summary, const std::string& body) {
  // The log carries the summary only; the body is found in `shown`.
  log.add("notifier.notify(" + summary + ")" + (served ? "" : " -> false"));
  if (!served) return false;
  shown.emplace_back(summary, body);
  return true;
}

bool FakeAccessibilityTrust::isProcessTrusted() {
  // Counted rather than logged, so repeated checks do not fill the log.
  ++queries;
  return trusted;
}

bool FakeAccessibilityTrust::isProcessTrustedWithPrompt() {
  log.add("trust.isProcessTrustedWithPrompt");
  // Runs before the flags are read, so the callback can grant trust itself or set grantOnPrompt
  // and change this very answer.
  if (whilePrompting) whilePrompting();
  if (!trusted && grantOnPrompt) trusted = true;
  return trusted;
}

}  // namespace dapplin::testing
