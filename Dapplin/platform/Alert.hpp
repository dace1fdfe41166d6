#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace dapplin {

// Which button ended a modal alert: its place among the buttons in the order they were
// added, 0 for the first; absent when the alert was dismissed without a button.
using ModalResponse = std::optional<std::size_t>;
inline constexpr std::size_t kAlertFirstButton = 0;
inline constexpr std::size_t kAlertSecondButton = 1;

// A message to the user with a row of buttons, shown modally, in the default style and
// with the application's icon. Main thread only.
class Alert {
 public:
  Alert() = default;
  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;
  virtual ~Alert() = default;

  // The headline.
  virtual void setMessageText(const std::string& text) = 0;
  // The explanation below the headline.
  virtual void setInformativeText(const std::string& text) = 0;
  // Adds a button after the ones already added; the first one added is the default button.
  virtual void addButtonWithTitle(const std::string& title) = 0;

  // Shows the alert and runs its modal loop on the main thread until the user chooses a
  // button or dismisses it. Other main-queue work waits meanwhile.
  virtual ModalResponse runModal() = 0;
};

// Makes alerts. Real: GTK3 message dialogs (platform/desktop/GtkAlerts); the headless
// demo's alerts are written to standard error; tests use a fake whose alerts record their
// content and give scripted responses.
class Alerts {
 public:
  Alerts() = default;
  Alerts(const Alerts&) = delete;
  Alerts& operator=(const Alerts&) = delete;
  virtual ~Alerts() = default;

  // A new alert with no texts and no buttons.
  virtual std::unique_ptr<Alert> makeAlert() = 0;
};

}  // namespace dapplin
