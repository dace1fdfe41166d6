/*
 * Connects to a Wayland display, binds the globals it needs, and lets a GLib source dispatch later
 * events. open installs the registry listener, then makes a roundtrip so that global has run for
 * what the compositor announces before the results are checked. After that, read runs whenever the
 * descriptor becomes readable. The failed flag is shared by read, flush and roundtrip: once set it
 * stays set, and none of them touches the socket again.
 */
#include "Dapplin/platform/wayland/WaylandConnection.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace dapplin::wayland {
namespace {

// The versions Dapplin speaks; a compositor offering more gives these.
constexpr std::uint32_t kCompositorVersion = 4;
constexpr std::uint32_t kSharedMemoryVersion = 1;
// Version 3 is what KWin 5.27 offers; nothing newer is used.
constexpr std::uint32_t kLayerShellVersion = 3;

// Removals are ignored, but the entry must exist: libwayland aborts when an event has no handler
// in its listener.
void globalRemoved(void*, wl_registry*, std::uint32_t) {}

}  // namespace

void WaylandConnection::global(void* data, wl_registry* registry, std::uint32_t name,
                               const char* interface, std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  // Binding above the offered version is a protocol error, hence the minimum: an offer of 6 for
  // the compositor binds 4, an offer of 3 binds 3.
  const auto bind = [&](const wl_interface& wanted, std::uint32_t speaks) {
    return wl_registry_bind(registry, name, &wanted, std::min(version, speaks));
  };
  // The null check keeps the first global of each interface; a repeated announcement would
  // otherwise overwrite the pointer and leak the earlier proxy.
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositorGlobal) {
    self->compositorGlobal =
        static_cast<wl_compositor*>(bind(wl_compositor_interface, kCompositorVersion));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shmGlobal) {
    self->shmGlobal = static_cast<wl_shm*>(bind(wl_shm_interface, kSharedMemoryVersion));
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 &&
             !self->layerShellGlobal) {
    self->layerShellGlobal =
        static_cast<zwlr_layer_shell_v1*>(bind(zwlr_layer_shell_v1_interface, kLayerShellVersion));
  }
}

Result<std::unique_ptr<WaylandConnection>, std::string> WaylandConnection::open(
    const std::string& name, GMainContext* context) {
  wl_display* display = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (!display) {
    return "cannot reach the Wayland compositor" + (name.empty() ? std::string() : " at " + name);
  }
  // From here the object owns the display, so each early return below disconnects it through the
  // destructor.
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  // Static because libwayland keeps the pointer to the listener and does not copy it.
  static const wl_registry_listener listener{&WaylandConnection::global, &globalRemoved};
  connection->registry = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry, &listener, connection.get());
  if (!connection->roundtrip()) return std::string("the Wayland compositor closed the connection");
  if (!connection->compositorGlobal || !connection->shmGlobal) {
    return std::string("the Wayland compositor offers no surfaces in shared memory");
  }
  if (!connection->layerShellGlobal) {
    return std::string("the Wayland compositor offers no layer shell for an overlay");
  }
  connection->source = g_unix_fd_source_new(wl_display_get_fd(display), G_IO_IN);
  g_source_set_name(connection->source, "Wayland connection");
  g_source_set_callback(connection->source,
                        G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                          static_cast<WaylandConnection*>(data)->read();
                          return G_SOURCE_CONTINUE;
                        }),
                        connection.get(), nullptr);
  // A null default here means GLib's global default context. Attaching takes its own reference;
  // the one from creation stays with the connection until the destructor.
  g_source_attach(connection->source, context ? context : g_main_context_get_thread_default());
  return connection;
}

WaylandConnection::~WaylandConnection() {
  // The source is null when open gave up early. Destroying it first stops callbacks that hold a
  // raw pointer to this object.
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  if (layerShellGlobal) zwlr_layer_shell_v1_destroy(layerShellGlobal);
  if (shmGlobal) wl_shm_destroy(shmGlobal);
  if (compositorGlobal) wl_compositor_destroy(compositorGlobal);
  if (registry) wl_registry_destroy(registry);
  // Last, because the proxies destroyed above belong to the display.
  wl_display_disconnect(connection);
}

GMainContext* WaylandConnection::mainContext() const { return g_source_get_context(source); }

void WaylandConnection::read() {
  if (failed) return;
  // The descriptor is readable, so this reads without waiting, then dispatches.
  if (wl_display_dispatch(connection) < 0) {
    failed = true;
    // A closed socket stays readable, so a source left attached would wake the loop again and
    // again.
    g_source_destroy(source);
    return;
  }
  // Handlers run by the dispatch may have queued requests.
  flush();
}

void WaylandConnection::flush() {
  // EAGAIN means the socket's buffer is full: the rest stays queued for a later flush, and the
  // connection is not lost.
  if (!failed && wl_display_flush(connection) < 0 && errno != EAGAIN) failed = true;
}

bool WaylandConnection::roundtrip() {
  if (!failed && wl_display_roundtrip(connection) < 0) failed = true;
  return !failed;
}

}  // namespace dapplin::wayland
