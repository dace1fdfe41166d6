#pragma once

#include <optional>

#include "Dapplin/platform/ObserverList.hpp"
#include "Dapplin/platform/Workspace.hpp"

namespace dapplin::testing {

// A workspace whose frontmost application the test moves, with the notifications a desktop
// posts for the change (activate) or without them (bringForward), so that each reaction can
// be tested alone and a change can be seen before its notification arrives: a desktop
// delivers them later, and an application that quits posts no deactivation. Main thread only.
class ManualWorkspace final : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() const override { return frontmost; }
  Token addObserver(WorkspaceNotification name, Handler handler) override {
    return observers.add(name, std::move(handler));
  }
  void removeObserver(Token token) override { observers.remove(token); }

  // Makes `application` frontmost and posts the deactivation of the previous one (when there
  // was one), then the activation of the new one.
  void activate(std::optional<RunningApplication> application) {
    const auto previous = frontmost;
    frontmost = std::move(application);
    if (previous) post(WorkspaceNotification::didDeactivateApplication, previous);
    post(WorkspaceNotification::didActivateApplication, frontmost);
  }
  // Makes `application` frontmost and posts nothing.
  void bringForward(std::optional<RunningApplication> application) {
    frontmost = std::move(application);
  }
  // Posts one notification carrying `application`; the frontmost application stays.
  void post(WorkspaceNotification name, const std::optional<RunningApplication>& application = {}) {
    observers.notify([name](WorkspaceNotification each) { return each == name; }, application);
  }

 private:
  std::optional<RunningApplication> frontmost;
  ObserverList<WorkspaceNotification, const std::optional<RunningApplication>&> observers;
};

}  // namespace dapplin::testing
