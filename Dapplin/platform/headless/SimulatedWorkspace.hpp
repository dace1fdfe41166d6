#pragma once

#include <cstdint>
#include <optional>

#include "Dapplin/platform/EventMonitor.hpp"
#include "Dapplin/platform/ObserverList.hpp"
#include "Dapplin/platform/Workspace.hpp"

namespace dapplin {

// A workspace whose frontmost application is set by its owner (the headless demo, or a
// test), and which posts the notifications a real desktop would post for that change.
// Main thread only.
class SimulatedWorkspace final : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() const override { return frontmost; }
  Token addObserver(WorkspaceNotification name, Handler handler) override;
  void removeObserver(Token token) override;

  // Makes `application` frontmost: posts the deactivation of the previous one (when there
  // was one) and the activation of the new one, as a desktop does.
  void activate(std::optional<RunningApplication> application);
  // Posts one notification, as the desktop would, carrying `application`.
  void post(WorkspaceNotification name, const std::optional<RunningApplication>& application = {});

 private:
  std::optional<RunningApplication> frontmost;
  ObserverList<WorkspaceNotification, const std::optional<RunningApplication>&> observers;
};

// An event monitor that delivers the events its owner posts, filtered by each monitor's
// mask. Main thread only.
class SimulatedEventMonitor final : public EventMonitor {
 public:
  std::optional<Handle> addGlobalMonitor(std::uint64_t mask, Handler handler) override;
  void removeMonitor(Handle handle) override;

  // Delivers an event of `type` to every monitor whose mask has bit `type` set.
  void post(int type);

 private:
  ObserverList<std::uint64_t, int> monitors;
};

}  // namespace dapplin
