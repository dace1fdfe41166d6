#include "Dapplin/platform/x11/X11OverlayWindow.hpp"

#include <cairo-xcb.h>
#include <glib.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Dapplin/platform/pango/CairoDrawingContext.hpp"

namespace dapplin::x11 {
namespace {

// X windows have at least one pixel each way; a smaller frame is kept but not shown.
constexpr int kSmallestSide = 1;
// The largest side X allows.
constexpr double kLargestSide = 32767;

// A sampled background also stands for the pixels this far around its rectangle, where
// the anti-aliased edges of glyphs may reach.
constexpr double kSampleReach = 2;

int pixels(double points) {
  if (!std::isfinite(points) || points <= 0) return 0;
  return static_cast<int>(std::min(std::ceil(points), kLargestSide));
}

xcb_visualtype_t* findVisual(const xcb_screen_t& screen, std::uint8_t depth,
                             std::optional<xcb_visualid_t> id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != depth) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      if (id ? visuals.data->visual_id == *id
             : visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        return visuals.data;
      }
    }
  }
  return nullptr;
}

}  // namespace

X11OverlayWindow::X11OverlayWindow(X11Connection& connection, const Screens& screens)
    : connection(connection), screens(screens) {
  xcb_connection_t* c = connection.get();
  const xcb_screen_t& screen = connection.defaultScreen();
  // A 32-bit visual carries alpha for a compositor; without one, the screen's own visual.
  visual = findVisual(screen, 32, std::nullopt);
  argb = visual != nullptr;
  std::uint8_t depth = 32;
  if (!argb) {
    visual = findVisual(screen, screen.root_depth, screen.root_visual);
    depth = screen.root_depth;
  }
  colormap = xcb_generate_id(c);
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen.root, visual->visual_id);
  window = xcb_generate_id(c);
  // A window of another depth than its parent needs its own colormap and border pixel, or
  // the server refuses it (BadMatch).
  const std::uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_EXPOSURE, colormap};
  connection.check(
      xcb_create_window_checked(c, depth, window, screen.root, 0, 0, kSmallestSide, kSmallestSide,
                                0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id,
                                XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                                    XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                                values));
  // Clicks pass through: an empty input region (no region at all would restore the default,
  // the whole window).
  const xcb_xfixes_region_t empty = xcb_generate_id(c);
  xcb_xfixes_create_region(c, empty, 0, nullptr);
  xcb_xfixes_set_window_shape_region(c, window, XCB_SHAPE_SK_INPUT, 0, 0, empty);
  xcb_xfixes_destroy_region(c, empty);
  // What the window is, for compositors and for people reading the window tree.
  const char name[] = "Dapplin";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection.atom(Atom::netWmName),
                      connection.atom(Atom::utf8String), 8, sizeof name - 1, name);
  const char wmClass[] = "dapplin\0Dapplin";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wmClass, wmClass);
  const xcb_atom_t type = connection.atom(Atom::netWmWindowTypeNotification);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, connection.atom(Atom::netWmWindowType),
                      XCB_ATOM_ATOM, 32, 1, &type);
  // Hear when a compositor starts or stops.
  xcb_xfixes_select_selection_input(c, window, connection.atom(Atom::netWmCmS0),
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  composited = argb && compositorRunning();
  applyShape();
  listener = connection.addListener([this](const xcb_generic_event_t& event) { handle(event); });
  xcb_flush(c);
}

X11OverlayWindow::~X11OverlayWindow() {
  connection.removeListener(listener);
  if (displaySource) {
    g_source_destroy(displaySource);
    g_source_unref(displaySource);
  }
  if (image) cairo_surface_destroy(image);
  if (!connection.lost()) {
    xcb_destroy_window(connection.get(), window);
    xcb_free_colormap(connection.get(), colormap);
    xcb_flush(connection.get());
  }
}

bool X11OverlayWindow::compositorRunning() const {
  xcb_connection_t* c = connection.get();
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, connection.atom(Atom::netWmCmS0)), nullptr);
  const bool running = owner && owner->owner != XCB_NONE;
  std::free(owner);
  return running;
}

void X11OverlayWindow::setFrame(const Rect& frame) {
  currentFrame = frame;
  const auto primary = screens.primaryScreenFrame();
  const double screenHeight = primary ? primary->height : 0;
  const Rect r = frame.standardized();
  const int width = std::max(pixels(r.width), kSmallestSide);
  const int height = std::max(pixels(r.height), kSmallestSide);
  // Back to X's top-left origin.
  pixelX = static_cast<std::int32_t>(std::floor(r.x));
  pixelY = static_cast<std::int32_t>(std::floor(screenHeight - r.maxY()));
  const std::int32_t values[] = {pixelX, pixelY, width, height};
  xcb_configure_window(connection.get(), window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  if (width != pixelWidth || height != pixelHeight) {
    pixelWidth = width;
    pixelHeight = height;
    if (image) cairo_surface_destroy(image);
    image = nullptr;
    setNeedsDisplay();
  }
}

void X11OverlayWindow::orderOut() {
  if (mapped) xcb_unmap_window(connection.get(), window);
  mapped = false;
}

void X11OverlayWindow::orderAbove(std::int64_t windowNumber) {
  if (connection.lost() || windowNumber <= 0 || windowNumber > UINT32_MAX) return;
  const auto target = static_cast<xcb_window_t>(windowNumber);
  xcb_connection_t* c = connection.get();
  if (client != target) {
    client = target;
    // Hear when the client moves into another frame or goes away. The connection has one
    // mask per window, which other parts of it may have set (the root's): added to.
    Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, target), nullptr)};
    const std::uint32_t events =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, target, XCB_CW_EVENT_MASK, &events);
  }
  frameWindow = connection.topLevelOf(target);
  // Labels shown anywhere else than directly above the window asked for would stand beside
  // the wrong rows: when the window is gone, or the server refuses to stack the overlay
  // above it, the overlay leaves the screen.
  if (!frameWindow) hideForFrame();
  if (!frameWindow || !restack()) {
    xcb_flush(c);
    return;
  }
  if (!mapped) {
    xcb_map_window(connection.get(), window);
    mapped = true;
  }
  xcb_flush(connection.get());
}

bool X11OverlayWindow::restack() {
  if (!frameWindow) return false;
  if (*frameWindow == window) return true;
  const std::uint32_t values[] = {*frameWindow, XCB_STACK_MODE_ABOVE};
  // Fails (BadMatch) when the frame is no longer a sibling: then the overlay has nothing to
  // stand above.
  if (!connection.check(xcb_configure_window_checked(
          connection.get(), window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
          values))) {
    hideForFrame();
    return false;
  }
  return true;
}

void X11OverlayWindow::hideForFrame() {
  orderOut();
  frameWindow.reset();
}

void X11OverlayWindow::handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  switch (type) {
    case XCB_EXPOSE:
      if (reinterpret_cast<const xcb_expose_event_t&>(event).window == window &&
          reinterpret_cast<const xcb_expose_event_t&>(event).count == 0) {
        upload();
      }
      return;
    case XCB_CONFIGURE_NOTIFY: {
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (!mapped || !frameWindow || configure.window == window) return;
      // The frame was restacked (raised on a click that went through), or another window
      // was put directly above it, under the overlay.
      if (configure.window == *frameWindow || configure.above_sibling == *frameWindow) {
        restack();
        xcb_flush(connection.get());
      }
      return;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto& unmap = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
      if (frameWindow && (unmap.window == *frameWindow || unmap.window == client)) {
        orderOut();
        xcb_flush(connection.get());
      }
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      if (destroyed.window == client) client.reset();
      if (destroyed.window == frameWindow || !client) {
        hideForFrame();
        xcb_flush(connection.get());
      }
      return;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      if (client && reparent.window == *client) {
        // A new window manager (or none) holds the client now.
        frameWindow = connection.topLevelOf(*client);
        if (mapped) restack();
        xcb_flush(connection.get());
      }
      return;
    }
    default:
      break;
  }
  if (type == connection.xfixesFirstEvent() + XCB_XFIXES_SELECTION_NOTIFY) {
    const bool now = argb && compositorRunning();
    if (now != composited) {
      composited = now;
      applyShape();
      upload();
      xcb_flush(connection.get());
    }
  }
}

void X11OverlayWindow::setNeedsDisplay() {
  needsDisplay = true;
  scheduleDisplay();
}

void X11OverlayWindow::scheduleDisplay() {
  if (displaySource) return;
  // The drawing pass runs once the current work is done, before the loop sleeps, as a
  // window system's display cycle would: on the context that reads the connection, which
  // need not be the process's default one.
  displaySource = g_idle_source_new();
  g_source_set_priority(displaySource, G_PRIORITY_HIGH_IDLE);
  g_source_set_name(displaySource, "X11 overlay drawing");
  g_source_set_callback(
      displaySource,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<X11OverlayWindow*>(data);
        g_source_unref(self->displaySource);
        self->displaySource = nullptr;
        self->displayIfNeeded();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(displaySource, connection.mainContext());
}

void X11OverlayWindow::displayIfNeeded() {
  if (!needsDisplay || connection.lost()) return;
  needsDisplay = false;
  if (pixelWidth <= 0 || pixelHeight <= 0) return;
  if (!image) image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  cairo_t* cairo = cairo_create(image);
  cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cairo);
  cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
  below.reset();
  samples.clear();
  if (drawCallback) {
    CairoDrawingContext context(cairo, [this](const Rect& rect) { return sampleBelow(rect); });
    drawCallback(context,
                 Rect{0, 0, static_cast<double>(pixelWidth), static_cast<double>(pixelHeight)});
  }
  cairo_destroy(cairo);
  cairo_surface_flush(image);
  if (!composited) blendOverSamples();
  below.reset();
  applyShape();
  upload();
  xcb_flush(connection.get());
}

std::optional<Rgba> X11OverlayWindow::sampleBelow(const Rect& rect) {
  if (pixelWidth <= 0 || pixelHeight <= 0) return std::nullopt;
  if (!below) {
    // What the screen shows there now; parts off the screen are left black (GetImage fails
    // on them), and count for nothing below.
    below.emplace(static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight),
                  0xFF000000u);
    const xcb_screen_t& screen = connection.defaultScreen();
    const int left = std::max(pixelX, 0);
    const int top = std::max(pixelY, 0);
    const int right = std::min(pixelX + pixelWidth, static_cast<int>(screen.width_in_pixels));
    const int bottom = std::min(pixelY + pixelHeight, static_cast<int>(screen.height_in_pixels));
    if (right > left && bottom > top && screen.root_depth >= 24) {
      xcb_connection_t* c = connection.get();
      xcb_get_image_reply_t* reply = xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, static_cast<std::int16_t>(left),
                        static_cast<std::int16_t>(top), static_cast<std::uint16_t>(right - left),
                        static_cast<std::uint16_t>(bottom - top), ~0u),
          nullptr);
      const int width = right - left;
      const int height = bottom - top;
      // 32 bits per pixel at depth 24 and 32, in the server's byte order (LSB first here).
      if (reply && xcb_get_image_data_length(reply) >= width * height * 4) {
        const std::uint8_t* data = xcb_get_image_data(reply);
        const bool lsbFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = data + (static_cast<std::size_t>(y) * width + x) * 4;
            const std::uint32_t rgb =
                lsbFirst ? (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]
                         : (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
            (*below)[static_cast<std::size_t>(y + top - pixelY) * pixelWidth +
                     (x + left - pixelX)] = rgb;
          }
        }
      }
      std::free(reply);
    }
  }
  const int x0 = std::clamp(static_cast<int>(std::floor(rect.minX())), 0, pixelWidth);
  const int y0 = std::clamp(static_cast<int>(std::floor(rect.minY())), 0, pixelHeight);
  const int x1 = std::clamp(static_cast<int>(std::ceil(rect.maxX())), 0, pixelWidth);
  const int y1 = std::clamp(static_cast<int>(std::ceil(rect.maxY())), 0, pixelHeight);
  std::unordered_map<std::uint32_t, int> counts;
  std::uint32_t most = 0;
  int mostCount = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t pixel = (*below)[static_cast<std::size_t>(y) * pixelWidth + x];
      if (pixel & 0xFF000000u) continue;  // off the screen
      const int count = ++counts[pixel];
      if (count > mostCount) {
        mostCount = count;
        most = pixel;
      }
    }
  }
  if (mostCount == 0) return std::nullopt;
  const Rgba color{((most >> 16) & 0xFF) / 255.0, ((most >> 8) & 0xFF) / 255.0,
                   (most & 0xFF) / 255.0, 1};
  samples.push_back(Sample{rect, color});
  return color;
}

void X11OverlayWindow::blendOverSamples() {
  if (!image || samples.empty()) return;
  std::uint8_t* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (const Sample& sample : samples) {
    const int x0 =
        std::clamp(static_cast<int>(std::floor(sample.rect.minX() - kSampleReach)), 0, pixelWidth);
    const int y0 =
        std::clamp(static_cast<int>(std::floor(sample.rect.minY() - kSampleReach)), 0, pixelHeight);
    const int x1 =
        std::clamp(static_cast<int>(std::ceil(sample.rect.maxX() + kSampleReach)), 0, pixelWidth);
    const int y1 =
        std::clamp(static_cast<int>(std::ceil(sample.rect.maxY() + kSampleReach)), 0, pixelHeight);
    const double background[] = {sample.color.blue, sample.color.green, sample.color.red};
    for (int y = y0; y < y1; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = x0; x < x1; ++x) {
        const std::uint32_t pixel = row[x];
        const std::uint32_t alpha = pixel >> 24;
        if (alpha == 0 || alpha == 0xFF) continue;
        // Premultiplied: the colour over the background is the pixel plus the background's
        // share that shows through.
        std::uint32_t blended = 0xFF000000u;
        for (int channel = 0; channel < 3; ++channel) {
          const double value = static_cast<double>((pixel >> (8 * channel)) & 0xFF) +
                               background[channel] * 255.0 * (255.0 - alpha) / 255.0;
          blended |= static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L))
                     << (8 * channel);
        }
        row[x] = blended;
      }
    }
  }
  cairo_surface_mark_dirty(image);
}

void X11OverlayWindow::upload() {
  if (!image || connection.lost()) return;
  cairo_surface_t* target =
      cairo_xcb_surface_create(connection.get(), window, visual, pixelWidth, pixelHeight);
  cairo_t* cairo = cairo_create(target);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cairo, image, 0, 0);
  cairo_paint(cairo);
  cairo_destroy(cairo);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
}

void X11OverlayWindow::applyShape() {
  xcb_connection_t* c = connection.get();
  if (composited) {
    // The whole window; the compositor blends its transparent pixels.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
    return;
  }
  // Only the drawn pixels (alpha of at least one half) remain of the window.
  const xcb_pixmap_t mask = xcb_generate_id(c);
  const int width = std::max(pixelWidth, kSmallestSide);
  const int height = std::max(pixelHeight, kSmallestSide);
  xcb_create_pixmap(c, 1, mask, window, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  cairo_surface_t* bits = cairo_xcb_surface_create_for_bitmap(
      c, const_cast<xcb_screen_t*>(&connection.defaultScreen()), mask, width, height);
  cairo_t* cairo = cairo_create(bits);
  cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cairo);
  if (image) {
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cairo, image, 0, 0);
    cairo_paint(cairo);
  }
  cairo_destroy(cairo);
  cairo_surface_flush(bits);
  cairo_surface_destroy(bits);
  xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, mask);
  xcb_free_pixmap(c, mask);
}

}  // namespace dapplin::x11
