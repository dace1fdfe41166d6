#include "Dapplin/platform/wayland/LayerOverlayWindow.hpp"

#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Dapplin/platform/pango/CairoDrawingContext.hpp"
#include "Dapplin/platform/wayland/CoveredWindows.hpp"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace dapplin::wayland {
namespace {

// The layer shell refuses a surface without area that is not stretched between two edges:
// a smaller frame is kept but shown as one pixel, with nothing drawn.
constexpr int kSmallestSide = 1;
constexpr double kLargestSide = 32767;
constexpr int kBytesPerPixel = 4;
// What the surface is, for the compositor's rules and for people listing its layers.
constexpr const char* kNamespace = "dapplin";

int pixels(double points) {
  if (!std::isfinite(points) || points <= 0) return 0;
  return static_cast<int>(std::min(std::ceil(points), kLargestSide));
}

}  // namespace

// One drawing pass's pixels: shared memory the compositor reads until it releases the
// buffer. It frees itself then, or with the window.
class LayerOverlayWindow::Buffer {
 public:
  static Buffer* make(wl_shm* shm, int width, int height, std::vector<Buffer*>& live) {
    const int stride = width * kBytesPerPixel;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = ::memfd_create("dapplin-overlay", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* data = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
      data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (data == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    // Cairo's ARGB32 is premultiplied 32-bit native-endian, the layout of ARGB8888.
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return new Buffer(buffer, data, size, width, height, stride, live);
  }
  ~Buffer() {
    wl_buffer_destroy(buffer);
    ::munmap(data, size);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  wl_buffer* get() const { return buffer; }
  cairo_surface_t* image() const {
    return cairo_image_surface_create_for_data(static_cast<unsigned char*>(data),
                                               CAIRO_FORMAT_ARGB32, width, height, stride);
  }

 private:
  Buffer(wl_buffer* buffer, void* data, std::size_t size, int width, int height, int stride,
         std::vector<Buffer*>& live)
      : buffer(buffer),
        data(data),
        size(size),
        width(width),
        height(height),
        stride(stride),
        live(live) {
    static const wl_buffer_listener listener{[](void* self, wl_buffer*) {
      auto* released = static_cast<Buffer*>(self);
      std::erase(released->live, released);
      delete released;
    }};
    wl_buffer_add_listener(buffer, &listener, this);
    live.push_back(this);
  }

  wl_buffer* buffer;
  void* data;
  std::size_t size;
  int width, height, stride;
  std::vector<Buffer*>& live;  // the window's, which frees those still held when it goes
};

LayerOverlayWindow::LayerOverlayWindow(WaylandConnection& connection, const Screens& screens,
                                       WindowList& windowList, MainQueue& mainQueue)
    : connection(connection), screens(screens), windowList(windowList), mainQueue(mainQueue) {}

LayerOverlayWindow::~LayerOverlayWindow() {
  if (displaySource) {
    g_source_destroy(displaySource);
    g_source_unref(displaySource);
  }
  destroySurface();
  for (Buffer* buffer : liveBuffers) delete buffer;
  connection.flush();
}

Rect LayerOverlayWindow::outputFrame() const {
  const auto primary = screens.primaryScreenFrame();
  const double screenHeight = primary ? primary->height : 0;
  const Rect r = currentFrame.standardized();
  return Rect{std::floor(r.x), std::floor(screenHeight - r.maxY()), static_cast<double>(pixelWidth),
              static_cast<double>(pixelHeight)};
}

void LayerOverlayWindow::setFrame(const Rect& frame) {
  currentFrame = frame;
  const Rect r = frame.standardized();
  const int width = pixels(r.width);
  const int height = pixels(r.height);
  const bool resized = width != pixelWidth || height != pixelHeight;
  pixelWidth = width;
  pixelHeight = height;
  if (!surface) return;
  place();
  updateClip();
  if (resized) {
    setNeedsDisplay();  // the commit comes with the new buffer
  } else {
    wl_surface_commit(surface);
    connection.flush();
  }
}

void LayerOverlayWindow::place() {
  const Rect where = outputFrame();
  zwlr_layer_surface_v1_set_size(layer, std::max(pixelWidth, kSmallestSide),
                                 std::max(pixelHeight, kSmallestSide));
  zwlr_layer_surface_v1_set_margin(layer, static_cast<std::int32_t>(where.y), 0, 0,
                                   static_cast<std::int32_t>(where.x));
}

void LayerOverlayWindow::makeSurface() {
  surface = wl_compositor_create_surface(connection.compositor());
  // Clicks pass through: an empty input region (none at all would mean the whole surface).
  wl_region* empty = wl_compositor_create_region(connection.compositor());
  wl_surface_set_input_region(surface, empty);
  wl_region_destroy(empty);
  layer = zwlr_layer_shell_v1_get_layer_surface(connection.layerShell(), surface, nullptr,
                                                ZWLR_LAYER_SHELL_V1_LAYER_TOP, kNamespace);
  static const zwlr_layer_surface_v1_listener listener{&LayerOverlayWindow::configured,
                                                       &LayerOverlayWindow::closed};
  zwlr_layer_surface_v1_add_listener(layer, &listener, this);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  // Windows are not moved aside for it, nor it for other layer surfaces.
  zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
  zwlr_layer_surface_v1_set_anchor(
      layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  place();
  // The first commit carries no buffer: the compositor answers with a configure, after
  // which the first drawing pass attaches one.
  configuredOnce = false;
  wl_surface_commit(surface);
  connection.flush();
}

void LayerOverlayWindow::destroySurface() {
  if (layer) zwlr_layer_surface_v1_destroy(layer);
  if (surface) wl_surface_destroy(surface);
  layer = nullptr;
  surface = nullptr;
  configuredOnce = false;
}

void LayerOverlayWindow::configured(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                                    std::uint32_t, std::uint32_t) {
  auto* self = static_cast<LayerOverlayWindow*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  const bool first = !self->configuredOnce;
  self->configuredOnce = true;
  if (first) self->setNeedsDisplay();
}

void LayerOverlayWindow::closed(void* data, zwlr_layer_surface_v1*) {
  // Its output went; the next orderAbove makes a new one.
  static_cast<LayerOverlayWindow*>(data)->destroySurface();
}

void LayerOverlayWindow::orderOut() {
  destroySurface();
  connection.flush();
}

void LayerOverlayWindow::orderAbove(std::int64_t windowNumber) {
  target = windowNumber;
  if (!surface) makeSurface();
  updateClip();
  setNeedsDisplay();
  scheduleStackingLook();
}

bool LayerOverlayWindow::updateClip() {
  const Rect where = outputFrame();
  std::vector<Rect> parts{Rect{0, 0, where.width, where.height}};
  if (target) {
    const auto windows = windowList.onScreenWindows();
    if (!windows) return false;  // as it was, until the list can be had again
    if (const auto inFront = boundsInFront(*windows, *target)) {
      parts = uncoveredParts(where, *inFront);
      for (Rect& part : parts) {
        part.x -= where.x;
        part.y -= where.y;
      }
    }
  }
  if (parts == clip) return false;
  clip = std::move(parts);
  return true;
}

void LayerOverlayWindow::scheduleStackingLook() {
  if (stackingLookPending) return;
  stackingLookPending = true;
  mainQueue.asyncAfter(kStackingPollInterval, WorkItem([this, weak = std::weak_ptr<bool>(alive)] {
                         if (!weak.lock()) return;
                         stackingLookPending = false;
                         if (!surface) return;
                         if (updateClip()) setNeedsDisplay();
                         scheduleStackingLook();
                       }));
}

void LayerOverlayWindow::setNeedsDisplay() {
  needsDisplay = true;
  scheduleDisplay();
}

void LayerOverlayWindow::scheduleDisplay() {
  if (displaySource) return;
  // Once the current work is done, before the loop sleeps, as a display cycle would.
  displaySource = g_idle_source_new();
  g_source_set_priority(displaySource, G_PRIORITY_HIGH_IDLE);
  g_source_set_name(displaySource, "Wayland overlay drawing");
  g_source_set_callback(
      displaySource,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LayerOverlayWindow*>(data);
        g_source_unref(self->displaySource);
        self->displaySource = nullptr;
        self->displayIfNeeded();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(displaySource, connection.mainContext());
}

void LayerOverlayWindow::displayIfNeeded() {
  // Before the first configure nothing may be attached; the configure asks again.
  if (!needsDisplay || !surface || !configuredOnce || connection.lost()) return;
  needsDisplay = false;
  const int width = std::max(pixelWidth, kSmallestSide);
  const int height = std::max(pixelHeight, kSmallestSide);
  Buffer* buffer = Buffer::make(connection.sharedMemory(), width, height, liveBuffers);
  if (!buffer) return;  // out of memory: the labels stay as they were
  cairo_surface_t* image = buffer->image();
  cairo_t* cairo = cairo_create(image);
  cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cairo);
  cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
  for (const Rect& part : clip) cairo_rectangle(cairo, part.x, part.y, part.width, part.height);
  cairo_clip(cairo);
  if (drawCallback && pixelWidth > 0 && pixelHeight > 0) {
    CairoDrawingContext context(cairo);
    drawCallback(context, Rect{0, 0, static_cast<double>(width), static_cast<double>(height)});
  }
  cairo_destroy(cairo);
  cairo_surface_flush(image);
  cairo_surface_destroy(image);
  wl_surface_attach(surface, buffer->get(), 0, 0);
  wl_surface_damage_buffer(surface, 0, 0, width, height);
  wl_surface_commit(surface);
  connection.flush();
}

}  // namespace dapplin::wayland
