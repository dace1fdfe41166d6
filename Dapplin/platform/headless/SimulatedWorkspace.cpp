/*
 * Simulates application switches and input events by passing what the owner posts to the
 * registered handlers. Both classes keep handlers in an ObserverList with a filter value, a
 * notification name or an event mask, and post() picks the matching ones.
 */
#include "Dapplin/platform/headless/SimulatedWorkspace.hpp"

namespace dapplin {

Workspace::Token SimulatedWorkspace::addObserver(WorkspaceNotification name, Handler handler) {
  return observers.add(name, std::move(handler));
}

void SimulatedWorkspace::removeObserver(Token token) { observers.remove(token); }

void SimulatedWorkspace::activate(std::optional<RunningApplication> application) {
  const auto previous = frontmost;
  // Set before either notification, so a handler of the deactivation already sees the new
  // application as frontmost.
  frontmost = std::move(application);
  if (previous) post(WorkspaceNotification::didDeactivateApplication, previous);
  // Posted even when no application is given; the handlers then receive an empty value.
  post(WorkspaceNotification::didActivateApplication, frontmost);
}

void SimulatedWorkspace::post(WorkspaceNotification name,
                              const std::optional<RunningApplication>& application) {
  observers.notify([name](WorkspaceNotification each) { return each == name; }, application);
}

std::optional<EventMonitor::Handle> SimulatedEventMonitor::addGlobalMonitor(std::uint64_t mask,
                                                                            Handler handler) {
  return monitors.add(mask, std::move(handler));
}

void SimulatedEventMonitor::removeMonitor(Handle handle) { monitors.remove(handle); }

void SimulatedEventMonitor::post(int type) {
  // Keeps the shift below within 64 bits; type 3, for example, tests mask bit value 8.
  if (type < 0 || type >= 64) return;
  monitors.notify([type](std::uint64_t mask) { return (mask & (std::uint64_t{1} << type)) != 0; },
                  type);
}

}  // namespace dapplin
