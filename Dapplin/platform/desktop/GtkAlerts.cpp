/*
 * Shows alerts as modal GTK dialogs and decides how the process ends when an X connection breaks.
 * GTK starts with the first `runModal`, which also installs the handler for lost displays. Each
 * alert shares one list of showing dialogs with the object that made it, and `dismissAll` uses
 * that list to end their nested loops.
 */
#include "Dapplin/platform/desktop/GtkAlerts.hpp"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dapplin {
namespace {

// What runs when GTK's own connection to the X server breaks.
std::function<void()>& displayLost() {
  static std::function<void()> handler;
  return handler;
}

// The handler stored by GtkAlerts runs first; if it is empty or returns, `_Exit` ends the process
// without running exit handlers or static destructors.
int lostDisplay(Display*) {
  if (displayLost()) displayLost()();
  std::_Exit(1);
}

// GTK is tried once per process and the result is kept, so a failed start is not repeated.
bool gtkReady() {
  static const bool ready = [] {
    const bool started = gtk_init_check(nullptr, nullptr);
    // Installed after GTK opened its display, so it replaces GTK's own handler.
    if (started) XSetIOErrorHandler(lostDisplay);
    return started;
  }();
  return ready;
}

}  // namespace

void exitOnLostDisplay(const char* message, int status) {
  static const char* said = nullptr;
  static int ended = 1;
  // Xlib takes a plain function pointer, so the values travel in statics. Only the pointer is
  // kept: the message must stay valid until the process ends.
  said = message;
  ended = status;
  XSetIOErrorHandler([](Display*) -> int {
    std::fputs(said, stderr);
    std::_Exit(ended);
  });
}

// The dialogs showing now.
struct GtkAlerts::Showing {
  std::vector<GtkWidget*> dialogs;
};

namespace {

// Implements Alert with a GtkMessageDialog.
class GtkAlert final : public Alert {
 public:
  explicit GtkAlert(std::shared_ptr<GtkAlerts::Showing> showing) : showing(std::move(showing)) {}

  void setMessageText(const std::string& text) override { message = text; }
  void setInformativeText(const std::string& text) override { information = text; }
  void addButtonWithTitle(const std::string& title) override { buttons.push_back(title); }

  ModalResponse runModal() override {
    if (!gtkReady()) return std::nullopt;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!information.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               information.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(dialog), "Dapplin");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // GTK lays buttons out from the right, the last added rightmost; the first one added
    // is the default, as on macOS, where these alerts come from.
    for (std::size_t i = buttons.size(); i-- > 0;) {
      // Response ids are the place plus one: of two buttons the second is added first with id 2,
      // then the first with id 1.
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i + 1));
    }
    if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    gtk_window_present(GTK_WINDOW(dialog));
    showing->dialogs.push_back(dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Taken off the list before it is destroyed, so `dismissAll` cannot reach a dead widget.
    std::erase(showing->dialogs, dialog);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    // Response 2 gives index 1; GTK's own responses, such as closing, are negative and count as
    // dismissed.
    if (response >= 1 && response <= static_cast<gint>(buttons.size())) {
      return static_cast<std::size_t>(response - 1);
    }
    return std::nullopt;
  }

 private:
  std::string message;
  std::string information;
  std::vector<std::string> buttons;
  std::shared_ptr<GtkAlerts::Showing> showing;
};

}  // namespace

GtkAlerts::GtkAlerts(std::function<void()> onDisplayLost) : showing(std::make_shared<Showing>()) {
  displayLost() = std::move(onDisplayLost);
}

GtkAlerts::~GtkAlerts() = default;

std::unique_ptr<Alert> GtkAlerts::makeAlert() { return std::make_unique<GtkAlert>(showing); }

void GtkAlerts::dismissAll() {
  // The response only makes `gtk_dialog_run` quit its loop; `runModal` removes the dialog later,
  // so the list does not change during this walk.
  for (GtkWidget* dialog : showing->dialogs) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
  }
}

}  // namespace dapplin
