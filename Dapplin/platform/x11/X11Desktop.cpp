#include "Dapplin/platform/x11/X11Desktop.hpp"

#include <xcb/randr.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Dapplin/platform/ObserverList.hpp"
#include "Dapplin/platform/x11/X11Connection.hpp"
#include "Dapplin/platform/x11/X11OverlayWindow.hpp"

namespace dapplin {
namespace {

using x11::Atom;
using x11::Freed;
using x11::X11Connection;

// Window-list layers, ordered as the window server's levels: normal windows 0, windows kept
// above the others, panels and docks, then override-redirect windows (menus, tooltips).
constexpr std::int64_t kNormalLayer = 0;
constexpr std::int64_t kAboveLayer = 3;
constexpr std::int64_t kDockLayer = 20;
constexpr std::int64_t kOverrideRedirectLayer = 101;

// Implements Workspace from the window manager's root-window properties.
class WorkspaceImpl final : public X11Workspace {
 public:
  explicit WorkspaceImpl(X11Connection& connection) : connection(connection) {
    listener = connection.addListener([this](const xcb_generic_event_t& event) { handle(event); });
    current = frontmostApplication();
  }

  // Without a window manager that keeps the EWMH root properties no window is ever active,
  // and nothing would tell the user why no label shows: said once, to standard error.
  static constexpr const char* kNoWindowManagerMessage =
      "Dapplin shows no labels: no window manager tells which window is active (the root "
      "window has no live _NET_SUPPORTING_WM_CHECK); start one that keeps the EWMH "
      "properties.";
  ~WorkspaceImpl() override { connection.removeListener(listener); }

  std::optional<RunningApplication> frontmostApplication() const override {
    if (connection.lost()) return std::nullopt;
    if (!windowManagerRuns()) return std::nullopt;
    const auto active =
        connection.cardinals(connection.root(), connection.atom(Atom::netActiveWindow));
    if (!active || active->empty() || (*active)[0] == XCB_NONE) return std::nullopt;
    const xcb_window_t window = (*active)[0];
    RunningApplication application;
    application.processIdentifier = connection.pidOf(window).value_or(0);
    // WM_CLASS holds the instance and the class, each ending in NUL; the class names the
    // application ("Thunar", "Caja", "org.gnome.Nautilus").
    if (const auto wmClass = connection.bytes(window, XCB_ATOM_WM_CLASS)) {
      const std::size_t split = wmClass->find('\0');
      if (split != std::string::npos) {
        std::string name = wmClass->substr(split + 1);
        if (!name.empty() && name.back() == '\0') name.pop_back();
        if (!name.empty()) application.bundleIdentifier = name;
      }
    }
    return application;
  }

  Token addObserver(WorkspaceNotification name, Handler handler) override {
    return observers.add(name, std::move(handler));
  }
  void removeObserver(Token token) override { observers.remove(token); }

  void sessionActivityChanged(bool active) override {
    post(active ? WorkspaceNotification::sessionDidBecomeActive
                : WorkspaceNotification::sessionDidResignActive,
         std::nullopt);
  }

 private:
  // Whether a window manager keeps the EWMH properties now: the root names a check window
  // that names itself. A window manager that ended or crashed leaves the root's property
  // naming a window that is gone; its _NET_ACTIVE_WINDOW then tells nothing. The first
  // time there is none, says so.
  bool windowManagerRuns() const {
    const Atom check = Atom::netSupportingWmCheck;
    const auto named = connection.cardinals(connection.root(), connection.atom(check));
    bool runs = false;
    if (named && !named->empty() && (*named)[0] != XCB_NONE) {
      const auto own = connection.cardinals((*named)[0], connection.atom(check));
      runs = own && !own->empty() && (*own)[0] == (*named)[0];
    }
    if (!runs && !saidNoWindowManager) {
      saidNoWindowManager = true;
      std::fprintf(stderr, "%s\n", kNoWindowManagerMessage);
    }
    return runs;
  }

  void handle(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_PROPERTY_NOTIFY) {
      const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (property.window != connection.root()) return;
      if (property.atom == connection.atom(Atom::netActiveWindow)) {
        activeWindowChanged();
      } else if (property.atom == connection.atom(Atom::netCurrentDesktop)) {
        post(WorkspaceNotification::activeSpaceDidChange, std::nullopt);
      }
    } else if (type == connection.randrFirstEvent() + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
      post(WorkspaceNotification::screenParametersDidChange, std::nullopt);
    }
  }

  void activeWindowChanged() {
    const auto now = frontmostApplication();
    if (now == current) return;
    const auto before = current;
    current = now;
    // Another window of the same application is no change of application.
    if (before && now && before->processIdentifier == now->processIdentifier &&
        before->processIdentifier != 0) {
      return;
    }
    if (before) post(WorkspaceNotification::didDeactivateApplication, before);
    if (now) post(WorkspaceNotification::didActivateApplication, now);
  }

  void post(WorkspaceNotification name, const std::optional<RunningApplication>& application) {
    observers.notify([name](WorkspaceNotification each) { return each == name; }, application);
  }

  X11Connection& connection;
  X11Connection::Token listener = 0;
  ObserverList<WorkspaceNotification, const std::optional<RunningApplication>&> observers;
  std::optional<RunningApplication> current;
  mutable bool saidNoWindowManager = false;  // main thread only
};

// The client area in root coordinates: where the file manager's own accessible frame is.
std::optional<Rect> clientBounds(const X11Connection& connection, xcb_window_t window) {
  xcb_connection_t* c = connection.get();
  const auto geometryCookie = xcb_get_geometry(c, window);
  const auto placeCookie = xcb_translate_coordinates(c, window, connection.root(), 0, 0);
  Freed<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(c, geometryCookie, nullptr)};
  Freed<xcb_translate_coordinates_reply_t> place{
      xcb_translate_coordinates_reply(c, placeCookie, nullptr)};
  if (!geometry || !place) return std::nullopt;
  return Rect{static_cast<double>(place->dst_x), static_cast<double>(place->dst_y),
              static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

// Follows a client window through its frame's ConfigureNotify events: the window manager
// moves the frame, and the client inside it hears of a move only by a synthetic event
// that not every window manager sends. Restacking configures the frame too, without a
// change of place, so only a change of the client's bounds is reported (the window manager
// also configures the frame when it activates the window, with no change for the client).
class BoundsWatch final : public WindowWatch {
 public:
  BoundsWatch(X11Connection& connection, xcb_window_t client, xcb_window_t frame,
              std::function<void()> onChange)
      : connection(connection),
        client(client),
        frame(frame),
        onChange(std::move(onChange)),
        last(clientBounds(connection, client)) {
    xcb_connection_t* c = connection.get();
    Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame), nullptr)};
    // Each client has a mask of its own per window; this keeps what was already selected.
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, frame, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    listener = connection.addListener([this](const xcb_generic_event_t& event) {
      if ((event.response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) return;
      if (reinterpret_cast<const xcb_configure_notify_event_t&>(event).window != this->frame) {
        return;
      }
      const auto now = clientBounds(this->connection, this->client);
      if (now == last) return;
      last = now;
      this->onChange();
    });
  }
  ~BoundsWatch() override { connection.removeListener(listener); }

 private:
  X11Connection& connection;
  xcb_window_t client;
  xcb_window_t frame;
  std::function<void()> onChange;
  std::optional<Rect> last;
  X11Connection::Token listener = 0;
};

// Implements WindowList from the root's children (the window manager's frames) and the
// client windows inside them.
class WindowListImpl final : public WindowList {
 public:
  explicit WindowListImpl(X11Connection& connection) : connection(connection) {}

  std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
    if (connection.lost()) return std::nullopt;
    xcb_connection_t* c = connection.get();
    Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr)};
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.reply);
    const int count = xcb_query_tree_children_length(tree.reply);
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (int i = 0; i < count; ++i) attributes.push_back(xcb_get_window_attributes(c, children[i]));
    std::vector<WindowListEntry> windows;
    // The tree lists bottom to top; the list goes front to back.
    std::vector<std::pair<xcb_window_t, bool>> viewable;
    for (int i = 0; i < count; ++i) {
      Freed<xcb_get_window_attributes_reply_t> reply{
          xcb_get_window_attributes_reply(c, attributes[static_cast<std::size_t>(i)], nullptr)};
      if (reply && reply->map_state == XCB_MAP_STATE_VIEWABLE &&
          reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
        viewable.emplace_back(children[i], reply->override_redirect != 0);
      }
    }
    for (auto top = viewable.rbegin(); top != viewable.rend(); ++top) {
      const auto [frame, overrideRedirect] = *top;
      std::optional<xcb_window_t> client =
          overrideRedirect ? std::optional(frame) : connection.clientOf(frame);
      if (!client) continue;  // the window manager's own windows
      const auto layer =
          overrideRedirect ? std::optional(kOverrideRedirectLayer) : layerOf(*client);
      if (!layer) continue;
      const auto bounds = boundsOf(*client);
      if (!bounds) continue;
      WindowListEntry entry;
      entry.number = static_cast<std::int64_t>(*client);
      entry.layer = *layer;
      entry.bounds = *bounds;
      entry.frameExtents = frameExtentsOf(*client);
      if (const auto pid = connection.pidOf(*client)) {
        entry.ownerPID = static_cast<std::int64_t>(*pid);
      }
      windows.push_back(std::move(entry));
    }
    return windows;
  }

  std::unique_ptr<WindowWatch> watchBounds(std::int64_t number,
                                           std::function<void()> onChange) override {
    if (connection.lost() || number <= 0 || number > std::int64_t{UINT32_MAX}) return nullptr;
    const auto client = static_cast<xcb_window_t>(number);
    const auto frame = connection.topLevelOf(client);
    if (!frame) return nullptr;
    return std::make_unique<BoundsWatch>(connection, client, *frame, std::move(onChange));
  }

 private:
  // The layer of a managed client; absent for the desktop (its icons are not a window).
  std::optional<std::int64_t> layerOf(xcb_window_t client) const {
    if (const auto types = connection.cardinals(client, connection.atom(Atom::netWmWindowType))) {
      for (const auto type : *types) {
        if (type == connection.atom(Atom::netWmWindowTypeDesktop)) return std::nullopt;
        if (type == connection.atom(Atom::netWmWindowTypeDock)) return kDockLayer;
      }
    }
    if (const auto states = connection.cardinals(client, connection.atom(Atom::netWmState))) {
      for (const auto state : *states) {
        if (state == connection.atom(Atom::netWmStateAbove)) return kAboveLayer;
      }
    }
    return kNormalLayer;
  }

  // _GTK_FRAME_EXTENTS: left, right, top, bottom.
  std::optional<WindowInsets> frameExtentsOf(xcb_window_t client) const {
    const auto values = connection.cardinals(client, connection.atom(Atom::gtkFrameExtents));
    if (!values || values->size() != 4) return std::nullopt;
    return WindowInsets{static_cast<double>((*values)[0]), static_cast<double>((*values)[1]),
                        static_cast<double>((*values)[2]), static_cast<double>((*values)[3])};
  }

  std::optional<Rect> boundsOf(xcb_window_t window) const {
    return clientBounds(connection, window);
  }

  X11Connection& connection;
};

// Implements EventMonitor with XInput 2 raw button events on the root, selected only while
// some monitor is installed.
class EventMonitorImpl final : public EventMonitor {
 public:
  explicit EventMonitorImpl(X11Connection& connection) : connection(connection) {
    listener = connection.addListener([this](const xcb_generic_event_t& event) { handle(event); });
  }
  ~EventMonitorImpl() override {
    connection.removeListener(listener);
    if (!monitors.empty()) select(false);
  }

  std::optional<Handle> addGlobalMonitor(std::uint64_t mask, Handler handler) override {
    if (connection.lost()) return std::nullopt;
    if (monitors.empty() && !select(true)) return std::nullopt;
    return monitors.add(mask, std::move(handler));
  }

  void removeMonitor(Handle handle) override {
    if (monitors.remove(handle) && monitors.empty()) select(false);
  }

 private:
  bool select(bool on) {
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           on ? static_cast<std::uint32_t>(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)
              : 0u};
    return connection.check(
        xcb_input_xi_select_events_checked(connection.get(), connection.root(), 1, &mask.head));
  }

  void handle(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7f) != XCB_GE_GENERIC || monitors.empty()) return;
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (generic.extension != connection.inputOpcode()) return;
    const bool press = generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS;
    if (!press && generic.event_type != XCB_INPUT_RAW_BUTTON_RELEASE) return;
    const auto button = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event).detail;
    int type = 0;
    if (button == 1) {
      type = press ? kLeftMouseDown : kLeftMouseUp;
    } else if (button >= 4 && button <= 7) {
      // A wheel step is a press and release of one of these; the press stands for it.
      if (!press) return;
      type = kScrollWheel;
    } else {
      if (press) return;
      type = kOtherMouseUp;
    }
    monitors.notify([type](std::uint64_t mask) { return (mask & (std::uint64_t{1} << type)) != 0; },
                    type);
  }

  X11Connection& connection;
  X11Connection::Token listener = 0;
  ObserverList<std::uint64_t, int> monitors;
};

// Implements X11Screens with RandR monitors.
class ScreensImpl final : public X11Screens {
 public:
  explicit ScreensImpl(X11Connection& connection) : connection(connection) {}

  std::vector<Rect> monitors() const override {
    std::vector<Rect> result;
    if (connection.lost()) return result;
    xcb_connection_t* c = connection.get();
    Freed<xcb_randr_get_monitors_reply_t> reply{
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr)};
    if (reply) {
      for (auto monitor = xcb_randr_get_monitors_monitors_iterator(reply.reply); monitor.rem;
           xcb_randr_monitor_info_next(&monitor)) {
        const Rect frame{static_cast<double>(monitor.data->x), static_cast<double>(monitor.data->y),
                         static_cast<double>(monitor.data->width),
                         static_cast<double>(monitor.data->height)};
        if (monitor.data->primary) {
          result.insert(result.begin(), frame);
        } else {
          result.push_back(frame);
        }
      }
    }
    if (result.empty()) {
      // No monitor information: the whole root window is one screen.
      const auto& screen = connection.defaultScreen();
      result.push_back(Rect{0, 0, static_cast<double>(screen.width_in_pixels),
                            static_cast<double>(screen.height_in_pixels)});
    }
    return result;
  }

  std::optional<Rect> primaryScreenFrame() const override {
    const auto all = monitors();
    if (all.empty()) return std::nullopt;
    return Rect{0, 0, all.front().width, all.front().height};
  }

 private:
  X11Connection& connection;
};

// Implements ScreenPixels with GetImage on the root window, which gives what the screen
// shows (with a compositor, what it composed).
class ScreenPixelsImpl final : public ScreenPixels {
 public:
  explicit ScreenPixelsImpl(X11Connection& connection) : connection(connection) {}

  std::optional<GreyImage> grey(const Rect& area) override {
    const xcb_screen_t& screen = connection.defaultScreen();
    const double left = std::floor(area.minX()), top = std::floor(area.minY());
    const double right = std::ceil(area.maxX()), bottom = std::ceil(area.maxY());
    if (!(left >= 0 && top >= 0 && right > left && bottom > top &&
          right <= screen.width_in_pixels && bottom <= screen.height_in_pixels)) {
      return std::nullopt;
    }
    if (screen.root_depth != 24 && screen.root_depth != 32) return std::nullopt;
    xcb_connection_t* c = connection.get();
    const auto width = static_cast<std::uint16_t>(right - left);
    const auto height = static_cast<std::uint16_t>(bottom - top);
    Freed<xcb_get_image_reply_t> reply{
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(),
                                          static_cast<std::int16_t>(left),
                                          static_cast<std::int16_t>(top), width, height, ~0u),
                            nullptr)};
    if (!reply) return std::nullopt;
    const std::size_t pixels = std::size_t{width} * height;
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.reply)) != 4 * pixels) {
      return std::nullopt;  // not 32 bits per pixel
    }
    const std::uint8_t* data = xcb_get_image_data(reply.reply);
    const bool bigEndian = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    GreyImage image{width, height, {}};
    image.luminance.reserve(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* word = data + 4 * i;
      // 0x00RRGGBB words in the server's byte order.
      const unsigned red = bigEndian ? word[1] : word[2];
      const unsigned green = bigEndian ? word[2] : word[1];
      const unsigned blue = bigEndian ? word[3] : word[0];
      image.luminance.push_back(
          static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue) / 1000));
    }
    return image;
  }

 private:
  X11Connection& connection;
};

// Implements X11Desktop: one connection and the services over it.
class DesktopImpl final : public X11Desktop {
 public:
  explicit DesktopImpl(std::unique_ptr<X11Connection> connection)
      : connection(std::move(connection)),
        workspaceService(*this->connection),
        windows(*this->connection),
        events(*this->connection),
        screenService(*this->connection),
        pixels(*this->connection) {}

  X11Workspace& workspace() override { return workspaceService; }
  WindowList& windowList() override { return windows; }
  EventMonitor& eventMonitor() override { return events; }
  X11Screens& screens() override { return screenService; }
  ScreenPixels& screenPixels() override { return pixels; }
  void dispatchPending() override { connection->dispatchPending(); }
  void sync() override { connection->sync(); }
  std::unique_ptr<OverlayWindow> makeOverlayWindow() override {
    return std::make_unique<x11::X11OverlayWindow>(*connection, screenService);
  }

 private:
  std::unique_ptr<X11Connection> connection;
  WorkspaceImpl workspaceService;
  WindowListImpl windows;
  EventMonitorImpl events;
  ScreensImpl screenService;
  ScreenPixelsImpl pixels;
};

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::open(const char* display, GMainContext* context,
                                             std::function<void()> onLost) {
  auto connection = X11Connection::open(display, context, std::move(onLost));
  if (!connection) return nullptr;
  return std::make_unique<DesktopImpl>(std::move(connection));
}

}  // namespace dapplin
