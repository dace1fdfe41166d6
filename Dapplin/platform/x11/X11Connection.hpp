#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dapplin/platform/ObserverList.hpp"
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace dapplin::x11 {

// A reply from xcb, freed when it goes out of scope.
template <typename Reply>
struct Freed {
  Reply* reply;
  ~Freed() { std::free(reply); }
  Reply* operator->() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

// The atoms the desktop layer speaks, interned once at connection.
enum class Atom : std::size_t {
  netActiveWindow,
  netClientListStacking,
  netCurrentDesktop,
  netWmPid,
  netWmWindowType,
  netWmWindowTypeDesktop,
  netWmWindowTypeDock,
  netWmState,
  netWmStateAbove,
  netWmStateHidden,
  netFrameExtents,
  netWmCmS0,
  netWmName,
  netWmWindowTypeNotification,
  wmState,
  utf8String,
  netSupportingWmCheck,
  gtkFrameExtents,
  count,
};

// The one connection to the X server: the only owner of the socket, the atoms, the
// extensions (XInput 2, RandR, Shape, XFixes, X-Resource) and the event stream. Its events
// are read in the GLib main loop by a source of its own: before the loop sleeps it flushes
// what was asked and takes events xcb already queued (reading only the socket would leave
// those waiting), then hands every event to the listeners in order. A lost connection is
// reported once and ends the reading. The other classes of this folder speak X through it;
// nothing outside this folder includes xcb.
//
// Threads: events and listeners on the main thread; xcb itself is thread-safe, so requests
// with replies (the window list on the reader queue) may come from any thread.
class X11Connection {
 public:
  using Listener = std::function<void(const xcb_generic_event_t& event)>;
  using Token = std::uint64_t;

  // Connects to `display` (DISPLAY when null) and attaches to `context` (the thread-default
  // main context when null). Absent when there is no server or it lacks an extension the
  // layer needs; `onLost` runs on the main thread once the server goes away.
  static std::unique_ptr<X11Connection> open(const char* display, GMainContext* context,
                                             std::function<void()> onLost);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection; }
  xcb_window_t root() const { return screen->root; }
  const xcb_screen_t& defaultScreen() const { return *screen; }
  xcb_atom_t atom(Atom name) const { return atoms[static_cast<std::size_t>(name)]; }
  std::uint8_t inputOpcode() const { return inputMajorOpcode; }
  std::uint8_t randrFirstEvent() const { return randrEventBase; }
  std::uint8_t xfixesFirstEvent() const { return xfixesEventBase; }
  bool lost() const;
  // The main context the connection's events are read on; work that belongs with them (the
  // overlay's drawing) is scheduled there too, whichever context is another thread's default.
  GMainContext* mainContext() const;

  // Every event from now on, until removed; removing during an event is allowed.
  Token addListener(Listener listener);
  void removeListener(Token token);

  // Sends a request whose failure matters and waits for its outcome: true when the server
  // carried it out.
  bool check(xcb_void_cookie_t cookie) const;

  // Reads property `property` of `window` as 32-bit values (windows, atoms, cardinals);
  // absent when missing or of another format.
  std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t window,
                                                      xcb_atom_t property) const;
  // Reads an 8-bit property (a string, or WM_CLASS's two strings joined by NUL).
  std::optional<std::string> bytes(xcb_window_t window, xcb_atom_t property) const;
  // The pid of the client that made `window`: the server's own record (X-Resource) when the
  // client is local, else the window's _NET_WM_PID.
  std::optional<std::int32_t> pidOf(xcb_window_t window) const;
  // The window-manager frame holding `window`: its ancestor that is a child of the root (the
  // window itself when it is one); absent when the window is gone.
  std::optional<xcb_window_t> topLevelOf(xcb_window_t window) const;
  // The client window inside a top-level window: the first window in it (itself included)
  // that carries WM_STATE.
  std::optional<xcb_window_t> clientOf(xcb_window_t topLevel) const;

  // Sends what was asked and waits until the server has carried it out.
  void sync() const;

  // Reads and hands out every waiting event now (the main loop does this by itself).
  void dispatchPending();

 private:
  struct LoopSource;
  X11Connection() = default;
  bool setUp(GMainContext* context);
  void deliver(xcb_generic_event_t* event);
  void reportLost();

  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_atom_t atoms[static_cast<std::size_t>(Atom::count)] = {};
  std::uint8_t inputMajorOpcode = 0;
  std::uint8_t randrEventBase = 0;
  std::uint8_t xfixesEventBase = 0;
  GSource* source = nullptr;
  xcb_generic_event_t* queued = nullptr;  // taken by the source's prepare, not yet handed out
  ObserverList<NoFilter, const xcb_generic_event_t&> listeners;
  std::function<void()> onLost;
  bool reportedLost = false;
};

}  // namespace dapplin::x11
