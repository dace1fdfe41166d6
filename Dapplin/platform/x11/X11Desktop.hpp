#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Dapplin/platform/EventMonitor.hpp"
#include "Dapplin/platform/OverlayWindow.hpp"
#include "Dapplin/platform/Rect.hpp"
#include "Dapplin/platform/ScreenPixels.hpp"
#include "Dapplin/platform/Screens.hpp"
#include "Dapplin/platform/WindowList.hpp"
#include "Dapplin/platform/Workspace.hpp"

typedef struct _GMainContext GMainContext;

namespace dapplin {

// Screens of an X11 desktop: the RandR monitors.
class X11Screens : public Screens {
 public:
  // The monitors' frames in root-window coordinates (top-left origin), the primary first.
  virtual std::vector<Rect> monitors() const = 0;
};

// The workspace of an X11 desktop. Login-session activity comes from elsewhere (logind);
// the program passes each change on here so the controller hears it with the rest.
class X11Workspace : public Workspace {
 public:
  // Posts sessionDidBecomeActive or sessionDidResignActive.
  virtual void sessionActivityChanged(bool active) = 0;
};

// The desktop services of an X11 session, over one connection to the X server read in the
// GLib main loop: the workspace (the frontmost application from _NET_ACTIVE_WINDOW, its pid
// and WM_CLASS identifier, notifications from root-window properties and RandR), the window
// list (top-level windows front to back, client windows' numbers and bounds), the event
// monitor (XInput 2 raw button events, seen even while another client holds a grab), the
// screens (RandR monitors), the screen's pixels and overlay windows (override-redirect,
// click-through, stacked above a given window). Tests run it under a private Xvfb desktop. Main
// thread only, but for the window list, which any thread may read.
class X11Desktop {
 public:
  // Connects to `display` (DISPLAY when null), reading events in `context` (the thread's
  // default main context when null). Absent without a usable X server. `onLost` runs once on
  // the main thread when the connection to the server breaks; every service then answers
  // as if the desktop were empty.
  static std::unique_ptr<X11Desktop> open(const char* display, GMainContext* context,
                                          std::function<void()> onLost);
  virtual ~X11Desktop() = default;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  virtual X11Workspace& workspace() = 0;
  virtual WindowList& windowList() = 0;
  virtual EventMonitor& eventMonitor() = 0;
  virtual X11Screens& screens() = 0;
  // The root window's pixels; any thread may read them.
  virtual ScreenPixels& screenPixels() = 0;
  // A new overlay panel, hidden, whose flip of coordinates uses these screens; it must not
  // outlive this desktop. Its drawing contexts are Cairo contexts (platform/pango).
  virtual std::unique_ptr<OverlayWindow> makeOverlayWindow() = 0;

  // Handles every event that has arrived, without waiting for the main loop to do so.
  virtual void dispatchPending() = 0;
  // Waits until the X server has carried out every request made so far.
  virtual void sync() = 0;

 protected:
  X11Desktop() = default;
};

}  // namespace dapplin
