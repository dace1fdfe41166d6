// dapplin-test-window CLASS X Y WIDTH HEIGHT [--grab] [--background=RRGGBB]: a plain X11
// client window (white, or of the background given) for the desktop tests. It names itself
// CLASS (WM_CLASS's class, title; its instance is the program's name, as Xlib makes it),
// gives its pid (_NET_WM_PID), asks to be placed at X,Y with the given size, and reports on
// standard output, one line each:
//   mapped WINDOW              once the window is on screen (WINDOW in decimal)
//   press BUTTON X Y           a button press that reached the window
// With --grab it holds an active pointer grab once mapped, as a menu would. Ends on SIGTERM
// or when the server goes away.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: dapplin-test-window CLASS X Y WIDTH HEIGHT [--grab]\n", stderr);
    return 2;
  }
  const std::string name = argv[1];
  const auto number = [&](int i) { return static_cast<std::int16_t>(std::atoi(argv[i])); };
  bool grab = false;
  std::optional<std::uint32_t> background;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--grab") == 0) grab = true;
    if (std::strncmp(argv[i], "--background=", 13) == 0) {
      background = static_cast<std::uint32_t>(std::strtoul(argv[i] + 13, nullptr, 16));
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // On the 24-bit TrueColor screens of the tests a pixel is its RGB value.
  const std::uint32_t values[] = {
      background.value_or(screen->white_pixel),
      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, number(2), number(3),
                    static_cast<std::uint16_t>(number(4)), static_cast<std::uint16_t>(number(5)), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const std::string wmClass = std::string("dapplin-test-window") + '\0' + name + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(name.size()), name.data());
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  // WM_NORMAL_HINTS with a user-given position and size, so the window manager keeps them.
  std::uint32_t hints[18] = {};
  hints[0] = 1 | 2 | 4 | 8;  // USPosition, USSize, PPosition, PSize
  hints[1] = static_cast<std::uint32_t>(number(2));
  hints[2] = static_cast<std::uint32_t>(number(3));
  hints[3] = static_cast<std::uint32_t>(number(4));
  hints[4] = static_cast<std::uint32_t>(number(5));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(c, window);
  xcb_flush(c);

  bool mapped = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY && !mapped) {
      mapped = true;
      if (grab) {
        std::free(xcb_grab_pointer_reply(
            c,
            xcb_grab_pointer(c, 0, window, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                             XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr));
      }
      std::printf("mapped %u\n", window);
    } else if (type == XCB_BUTTON_PRESS) {
      const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
      std::printf("press %u %d %d\n", press->detail, press->event_x, press->event_y);
    }
    std::free(event);
  }
  return 0;
}
