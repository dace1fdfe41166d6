/*
 * Opens an X server connection, resolves the atoms and extensions it needs, and pumps the server's
 * events through a GLib source. The source's prepare step may take one event into `queued`;
 * dispatch hands that one out first and then drains whatever else xcb has. Events go to the
 * listeners and are freed right after, while a broken connection ends in a single loss callback.
 * The remaining queries are blocking round trips that read window properties, process ids and the
 * window tree. They depend on the atoms and screen filled in while opening, so a connection whose
 * setup failed is never handed to a caller.
 */
#include "Dapplin/platform/x11/X11Connection.hpp"

#include <glib.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

namespace dapplin::x11 {
namespace {

// Indexed by the numeric value of Atom, so both lists must keep the same order:
// Atom::netCurrentDesktop is 2 and picks the third name here. The assertion below compares only
// the lengths; swapping two names would still compile and give wrong atoms.
constexpr const char* kAtomNames[] = {
    "_NET_ACTIVE_WINDOW",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_CM_S0",
    "_NET_WM_NAME",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "WM_STATE",
    "UTF8_STRING",
    "_NET_SUPPORTING_WM_CHECK",
    "_GTK_FRAME_EXTENTS",
};
static_assert(std::size(kAtomNames) == static_cast<std::size_t>(Atom::count));

}  // namespace

// Reads the connection inside the GLib loop.
struct X11Connection::LoopSource {
  // Must stay the first member: GLib allocates and passes a GSource*, and the callbacks cast that
  // pointer back to LoopSource.
  GSource base;
  // Not owned. The connection's destructor destroys the source before anything this pointer leads
  // to goes away.
  X11Connection* owner;
  // GLib keeps a pointer to this record and writes revents into it, so it lives inside the source
  // itself.
  GPollFD fd;

  static gboolean prepare(GSource* source, gint* timeout) {
    auto* self = reinterpret_cast<LoopSource*>(source);
    *timeout = -1;
    X11Connection& owner = *self->owner;
    // Requests made since the last pass go out before the loop sleeps; an event xcb already
    // read from the socket (while waiting for a reply) would otherwise wait for the next one.
    xcb_flush(owner.connection);
    // Polling removes the event from xcb's queue, so it is held in `queued` until dispatch. If one
    // is already held, polling again would overwrite it and lose the event.
    if (!owner.queued) owner.queued = xcb_poll_for_queued_event(owner.connection);
    // An error also counts as ready, so that dispatch runs and reports the loss instead of the
    // loop sleeping on a dead socket.
    return owner.queued != nullptr || xcb_connection_has_error(owner.connection);
  }
  static gboolean check(GSource* source) {
    auto* self = reinterpret_cast<LoopSource*>(source);
    // Hang-up and error wake the source as well as input does, because a closed socket is noticed
    // only when dispatch tries to read.
    return (self->fd.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0 ||
           self->owner->queued != nullptr;
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<LoopSource*>(source);
    self->owner->dispatchPending();
    // After a loss the source removes itself; otherwise the error would make it ready on every
    // pass and the loop would spin.
    return self->owner->lost() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
};

std::unique_ptr<X11Connection> X11Connection::open(const char* display, GMainContext* context,
                                                   std::function<void()> onLost) {
  std::unique_ptr<X11Connection> result(new X11Connection());
  result->onLost = std::move(onLost);
  int screenNumber = 0;
  result->connection = xcb_connect(display, &screenNumber);
  // xcb_connect returns a non-null object even on failure, so the error state has to be asked for.
  // Returning here lets the destructor disconnect that object.
  if (xcb_connection_has_error(result->connection)) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(result->connection));
  // Steps to the screen named in the display string: screen number 1 takes one step from the first
  // root. If the number is beyond the last screen, `rem` reaches 0 and opening fails below.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return nullptr;
  result->screen = screens.data;
  if (!result->setUp(context)) return nullptr;
  return result;
}

bool X11Connection::setUp(GMainContext* context) {
  // All requests are sent before the first reply is read, so the whole table costs about one round
  // trip instead of one per atom.
  xcb_intern_atom_cookie_t cookies[std::size(kAtomNames)];
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
    cookies[i] = xcb_intern_atom(
        connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookies[i], nullptr)};
    if (!reply) return false;
    atoms[i] = reply->atom;
  }

  // The extensions and the versions the layer relies on: XInput 2.2 raw events, RandR 1.5
  // monitors, XFixes regions for the input shape, Shape for the fallback without a
  // compositor, X-Resource client pids.
  const auto* input = xcb_get_extension_data(connection, &xcb_input_id);
  const auto* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  const auto* shape = xcb_get_extension_data(connection, &xcb_shape_id);
  const auto* fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (!input || !input->present || !randr || !randr->present || !shape || !shape->present ||
      !fixes || !fixes->present) {
    return false;
  }
  // XInput 2 events arrive as generic events that carry the extension's major opcode, so the
  // opcode is kept here. RandR and XFixes events are numbered from a first event code instead,
  // which is what the next two lines keep.
  inputMajorOpcode = input->major_opcode;
  randrEventBase = randr->first_event;
  xfixesEventBase = fixes->first_event;
  // The version requests also tell the server which version this client speaks, so they must
  // precede other use of these extensions. Only XInput's major version is compared; for RandR and
  // XFixes a reply is enough.
  Freed<xcb_input_xi_query_version_reply_t> inputVersion{xcb_input_xi_query_version_reply(
      connection, xcb_input_xi_query_version(connection, 2, 2), nullptr)};
  Freed<xcb_randr_query_version_reply_t> randrVersion{xcb_randr_query_version_reply(
      connection, xcb_randr_query_version(connection, 1, 5), nullptr)};
  Freed<xcb_xfixes_query_version_reply_t> fixesVersion{xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, 5, 0), nullptr)};
  if (!inputVersion || inputVersion->major_version < 2 || !randrVersion || !fixesVersion) {
    return false;
  }
  const auto* res = xcb_get_extension_data(connection, &xcb_res_id);
  // X-Resource is optional, unlike the four above: pidOf falls back to a window property without
  // it. The reply is only waited for and freed.
  if (res && res->present) {
    std::free(
        xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr));
  }

  // What every part of the layer follows on the root: the window manager's properties
  // (active window, stacking, desktop) and the creation, restacking and removal of frames.
  const std::uint32_t rootEvents =
      XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // This sets the connection's whole event mask on the root. Code that later selects more root
  // events with this request must include these two bits, or the notifications stop.
  if (!check(xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK,
                                                  &rootEvents))) {
    return false;
  }
  xcb_randr_select_input(connection, screen->root,
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  xcb_flush(connection);

  // Static because the source keeps a pointer to this table for as long as it exists.
  static GSourceFuncs functions = {
      LoopSource::prepare, LoopSource::check, LoopSource::dispatch, nullptr, nullptr, nullptr};
  source = g_source_new(&functions, sizeof(LoopSource));
  auto* loopSource = reinterpret_cast<LoopSource*>(source);
  loopSource->owner = this;
  loopSource->fd.fd = xcb_get_file_descriptor(connection);
  loopSource->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  loopSource->fd.revents = 0;
  g_source_add_poll(source, &loopSource->fd);
  g_source_set_name(source, "X11 connection");
  // When the thread has no default context either, the null passed on makes GLib use the global
  // default one.
  g_source_attach(source, context ? context : g_main_context_get_thread_default());
  return true;
}

X11Connection::~X11Connection() {
  // The source goes first, since its callbacks use the connection and `queued`. It is null when
  // setup failed before creating it. Destroying detaches it from the loop; the unref drops the
  // reference held from g_source_new.
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  std::free(queued);
  if (connection) xcb_disconnect(connection);
}

bool X11Connection::lost() const { return xcb_connection_has_error(connection) != 0; }

GMainContext* X11Connection::mainContext() const { return g_source_get_context(source); }

X11Connection::Token X11Connection::addListener(Listener listener) {
  return listeners.add(NoFilter{}, std::move(listener));
}

void X11Connection::removeListener(Token token) { listeners.remove(token); }

// The cookie must come from a `_checked` request. xcb_request_check also returns null when the
// connection is broken, so a null error counts as success only if the connection still lives.
bool X11Connection::check(xcb_void_cookie_t cookie) const {
  xcb_generic_error_t* error = xcb_request_check(connection, cookie);
  std::free(error);
  return error == nullptr && !lost();
}

void X11Connection::sync() const {
  // The focus itself is of no interest. The server handles a client's requests in order, so the
  // arrival of this reply shows that the earlier ones were processed.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void X11Connection::dispatchPending() {
  for (;;) {
    xcb_generic_event_t* event = queued ? queued : xcb_poll_for_event(connection);
    // Cleared before delivery, so a listener that calls dispatchPending again cannot receive and
    // free the same event a second time.
    queued = nullptr;
    if (!event) break;
    // The event is freed as soon as this returns; a listener that needs it later must copy what it
    // uses.
    deliver(event);
    std::free(event);
  }
  if (lost()) reportLost();
}

void X11Connection::deliver(xcb_generic_event_t* event) {
  // Errors of requests nobody checked: the window they named went away meanwhile, which
  // the next event about it will tell; nothing to do here.
  if (event->response_type == 0) return;
  listeners.notifyAll(*event);
}

void X11Connection::reportLost() {
  if (reportedLost) return;
  // Set before the callback runs, so a nested dispatch from inside it does not report the loss
  // again.
  reportedLost = true;
  if (onLost) onLost();
}

std::optional<std::vector<std::uint32_t>> X11Connection::cardinals(xcb_window_t window,
                                                                   xcb_atom_t property) const {
  Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
      nullptr)};
  // A missing property comes back as a reply with type None, not as a null reply. A property that
  // exists but is empty passes and gives an empty vector, so callers must check the size before
  // indexing.
  if (!reply || reply->format != 32 || reply->type == XCB_NONE) return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
  // The length is in bytes: 12 bytes make 3 values. The request asks for at most 4096 units of 32
  // bits, so a longer property is cut there.
  const int length = xcb_get_property_value_length(reply.reply) / 4;
  return std::vector<std::uint32_t>(values, values + length);
}

std::optional<std::string> X11Connection::bytes(xcb_window_t window, xcb_atom_t property) const {
  Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
      nullptr)};
  if (!reply || reply->format != 8 || reply->type == XCB_NONE) return std::nullopt;
  const auto* values = static_cast<const char*>(xcb_get_property_value(reply.reply));
  // Built with an explicit length, so NUL bytes inside the value are kept.
  return std::string(values, static_cast<std::size_t>(xcb_get_property_value_length(reply.reply)));
}

std::optional<std::int32_t> X11Connection::pidOf(xcb_window_t window) const {
  const auto* res = xcb_get_extension_data(connection, &xcb_res_id);
  if (res && res->present) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Freed<xcb_res_query_client_ids_reply_t> reply{xcb_res_query_client_ids_reply(
        connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr)};
    if (reply) {
      for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.reply); ids.rem;
           xcb_res_client_id_value_next(&ids)) {
        // The length counts 32-bit words, and a pid is exactly one. With no such entry, or no
        // reply, the property below is tried.
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(ids.data) == 1) {
          return static_cast<std::int32_t>(*xcb_res_client_id_value_value(ids.data));
        }
      }
    }
  }
  const auto pid = cardinals(window, atom(Atom::netWmPid));
  if (pid && pid->size() == 1 && (*pid)[0] != 0) return static_cast<std::int32_t>((*pid)[0]);
  return std::nullopt;
}

std::optional<xcb_window_t> X11Connection::topLevelOf(xcb_window_t window) const {
  // Climbs one parent per round trip. For a client in frame F, the first query names F and the
  // second names the root, so F is returned. The bound keeps the walk finite if windows are
  // reparented meanwhile.
  for (int depth = 0; depth < 32; ++depth) {
    Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr)};
    if (!tree) return std::nullopt;
    if (tree->parent == screen->root || tree->parent == XCB_NONE) return window;
    window = tree->parent;
  }
  return std::nullopt;
}

std::optional<xcb_window_t> X11Connection::clientOf(xcb_window_t topLevel) const {
  // Breadth first: the client sits one or two levels below a frame.
  std::vector<xcb_window_t> level{topLevel};
  // Looks at the given window and up to three levels beneath it, so a shallower match wins over a
  // deeper one.
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> states;
    for (const auto window : level) {
      // Asks for zero bytes of data: the reply still names the property's type, which is enough to
      // tell whether it exists.
      states.push_back(xcb_get_property(connection, 0, window, atom(Atom::wmState),
                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    }
    std::optional<xcb_window_t> found;
    for (std::size_t i = 0; i < level.size(); ++i) {
      Freed<xcb_get_property_reply_t> state{xcb_get_property_reply(connection, states[i], nullptr)};
      // The loop goes on after a match so that every reply already requested is collected and
      // freed; `found` keeps the first one in level order.
      if (!found && state && state->type != XCB_NONE) found = level[i];
    }
    if (found) return found;
    std::vector<xcb_window_t> next;
    for (const auto window : level) {
      Freed<xcb_query_tree_reply_t> tree{
          xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr)};
      // A window destroyed since the level was listed is skipped, and the search continues with
      // its siblings.
      if (!tree) continue;
      const auto* children = xcb_query_tree_children(tree.reply);
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.reply));
    }
    level = std::move(next);
  }
  return std::nullopt;
}

}  // namespace dapplin::x11
