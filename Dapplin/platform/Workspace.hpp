#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dapplin {

// A running application as the workspace reports it.
struct RunningApplication {
  std::optional<std::string> bundleIdentifier;  // absent for applications without a bundle
  std::int32_t processIdentifier = 0;
  bool operator==(const RunningApplication&) const = default;
};

// The notifications the controller follows, from the workspace and from the screens.
enum class WorkspaceNotification {
  didActivateApplication,    // carries the activated application, when known
  didDeactivateApplication,  // carries the deactivated application, when known
  activeSpaceDidChange,
  sessionDidResignActive,
  sessionDidBecomeActive,
  screenParametersDidChange,
};

// The desktop's view of running applications: which one is frontmost, and notifications
// when that, the desktop space, the login session or the screens change. Real: the window
// manager's active window and RandR on X11 (platform/x11), the session from logind;
// SimulatedWorkspace (platform/headless) for the headless demo. Main thread only; handlers
// run on the main thread.
class Workspace {
 public:
  using Token = std::uint64_t;
  // Receives the application that the notification is about, absent when it carries none.
  using Handler = std::function<void(const std::optional<RunningApplication>& application)>;

  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  virtual ~Workspace() = default;

  // The application that receives the user's input, if any.
  virtual std::optional<RunningApplication> frontmostApplication() const = 0;

  // Calls `handler` for every later notification of that name until the token is removed.
  virtual Token addObserver(WorkspaceNotification name, Handler handler) = 0;
  // Ends a registration; an unknown or removed token is ignored.
  virtual void removeObserver(Token token) = 0;
};

}  // namespace dapplin
