#pragma once

#include <functional>
#include <memory>

#include "Dapplin/platform/Alert.hpp"

namespace dapplin {

// Alerts as GTK3 message dialogs: the headline as the primary text, the explanation as the
// secondary text, the buttons in the order added with the first one the default. `runModal`
// runs the dialog's own loop, nested in the main loop, until a button is chosen or the
// dialog is closed. GTK is started on first use; without a display every alert ends as
// dismissed.
class GtkAlerts final : public Alerts {
 public:
  // GTK keeps a connection to the X server of its own, and would end the process the moment
  // that connection breaks; `onDisplayLost` runs instead (and must not return: it ends the
  // process its own way, after what must be saved is saved).
  explicit GtkAlerts(std::function<void()> onDisplayLost = {});
  ~GtkAlerts() override;
  std::unique_ptr<Alert> makeAlert() override;
  // Ends every alert that is showing as dismissed, so that a program told to end while an
  // alert waits for the user does end.
  void dismissAll();

  struct Showing;

 private:
  std::shared_ptr<Showing> showing;
};

// Libraries may open a display of their own for a moment (libatspi reads the accessibility
// bus's address from the root window when it starts); should the server go away meanwhile,
// Xlib would end the program with its own message. This writes `message` to standard error
// and ends the program with `status` instead. GTK's display gets the handler the alerts
// install. Call first thing in main.
void exitOnLostDisplay(const char* message, int status);

}  // namespace dapplin
