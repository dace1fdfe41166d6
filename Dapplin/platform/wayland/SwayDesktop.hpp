#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/Workspace.hpp"
#include "Dapplin/platform/wayland/SwayIpc.hpp"

namespace dapplin::sway {

// The workspace of a sway session. Login-session activity comes from elsewhere (logind);
// the program passes each change on here so the controller hears it with the rest.
class SwayWorkspace : public Workspace {
 public:
  // Posts sessionDidBecomeActive or sessionDidResignActive.
  virtual void sessionActivityChanged(bool active) = 0;
  // Looks at the layout tree again and posts a change of the focused window's application
  // (didDeactivateApplication, didActivateApplication). The program calls it for each of
  // sway's window events.
  virtual void treeMayHaveChanged() = 0;
  // Posts activeSpaceDidChange. The program calls it for each of sway's workspace events.
  virtual void workspaceShown() = 0;
};

// The desktop services of a sway session, native Wayland windows included, over sway's IPC:
// the window list (every window on screen, front to back, from get_tree: the container id
// as its number, the surface's rectangle as its bounds) and the workspace (the focused
// window's application). Sway reports focus changes as events but no event when a floating
// window is moved or resized, so a window's bounds are watched by asking for the tree every
// kBoundsPollInterval while the watch lives: the controller watches only the window of the
// file manager in front. Main thread, but for the window list, which any thread may read.
class SwayDesktop {
 public:
  // A moved window's labels are hidden at most this long after the move. One get_tree of a
  // desktop of a few windows was measured at about 5 KB of JSON and 0.3 ms from request to
  // parsed reply, 0.2 ms of it sway's own processor time: four a second cost about 0.1% of
  // one core.
  static constexpr double kBoundsPollInterval = 0.25;

  SwayDesktop(MainQueue& mainQueue, Ipc& ipc);
  ~SwayDesktop();
  SwayDesktop(const SwayDesktop&) = delete;
  SwayDesktop& operator=(const SwayDesktop&) = delete;

  SwayWorkspace& workspace();
  WindowList& windowList();

 private:
  class WorkspaceImpl;
  class WindowListImpl;
  std::unique_ptr<WorkspaceImpl> workspaceService;
  std::unique_ptr<WindowListImpl> windows;
};

}  // namespace dapplin::sway
