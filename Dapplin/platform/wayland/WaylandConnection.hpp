#pragma once

#include <memory>
#include <string>

#include "Dapplin/platform/Result.hpp"

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct zwlr_layer_shell_v1;
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace dapplin::wayland {

// The program's one connection to the Wayland compositor, read in a GLib main loop: the
// globals Dapplin uses (the compositor, shared memory, the layer shell), bound once, and
// the events of every object made on it dispatched from that loop. Main thread only (the
// thread of that loop).
class WaylandConnection {
 public:
  // Connects to the display `name` (WAYLAND_DISPLAY when empty) and dispatches its events
  // on `context` (the thread's default when null). An error says why there is no
  // connection: no compositor at that name, or one without a global Dapplin needs (a
  // compositor without the layer shell cannot place an overlay).
  static Result<std::unique_ptr<WaylandConnection>, std::string> open(const std::string& name,
                                                                      GMainContext* context);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return connection; }
  wl_compositor* compositor() const { return compositorGlobal; }
  wl_shm* sharedMemory() const { return shmGlobal; }
  zwlr_layer_shell_v1* layerShell() const { return layerShellGlobal; }
  GMainContext* mainContext() const;

  // Sends what requests are queued; whoever makes requests outside an event of this
  // connection calls it when done (after events the connection sends them itself).
  void flush();
  // Sends the queued requests and waits until the compositor has handled them and sent
  // their events, which are dispatched before this returns. False once the connection is
  // lost.
  bool roundtrip();
  // Whether the compositor closed the connection or it failed.
  bool lost() const { return failed; }

 private:
  explicit WaylandConnection(wl_display* display) : connection(display) {}
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version);
  void read();

  wl_display* connection;
  wl_registry* registry = nullptr;
  wl_compositor* compositorGlobal = nullptr;
  wl_shm* shmGlobal = nullptr;
  zwlr_layer_shell_v1* layerShellGlobal = nullptr;
  GSource* source = nullptr;
  bool failed = false;
};

}  // namespace dapplin::wayland
