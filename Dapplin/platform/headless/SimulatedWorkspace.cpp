#include "Dapplin/platform/headless/SimulatedWorkspace.hpp"

#include <vector>

namespace dapplin {

Workspace::Token SimulatedWorkspace::addObserver(WorkspaceNotification name, Handler handler) {
  const Token token = nextToken++;
  observers.emplace(token, std::make_pair(name, std::move(handler)));
  return token;
}

void SimulatedWorkspace::removeObserver(Token token) { observers.erase(token); }

void SimulatedWorkspace::activate(std::optional<RunningApplication> application) {
  const auto previous = frontmost;
  frontmost = std::move(application);
  if (previous) post(WorkspaceNotification::didDeactivateApplication, previous);
  post(WorkspaceNotification::didActivateApplication, frontmost);
}

void SimulatedWorkspace::post(WorkspaceNotification name,
                              const std::optional<RunningApplication>& application) {
  // A handler may add or remove registrations: call the ones registered now, if still there.
  std::vector<Token> tokens;
  for (const auto& [token, entry] : observers) {
    if (entry.first == name) tokens.push_back(token);
  }
  for (const Token token : tokens) {
    const auto found = observers.find(token);
    if (found == observers.end()) continue;
    const Handler handler = found->second.second;
    handler(application);
  }
}

std::optional<EventMonitor::Handle> SimulatedEventMonitor::addGlobalMonitor(std::uint64_t mask,
                                                                            Handler handler) {
  const Handle handle = nextHandle++;
  monitors.emplace(handle, std::make_pair(mask, std::move(handler)));
  return handle;
}

void SimulatedEventMonitor::removeMonitor(Handle handle) { monitors.erase(handle); }

void SimulatedEventMonitor::post(int type) {
  if (type < 0 || type >= 64) return;
  std::vector<Handle> handles;
  for (const auto& [handle, entry] : monitors) {
    if (entry.first & (std::uint64_t{1} << type)) handles.push_back(handle);
  }
  for (const Handle handle : handles) {
    const auto found = monitors.find(handle);
    if (found == monitors.end()) continue;
    const Handler handler = found->second.second;
    handler(type);
  }
}

}  // namespace dapplin
