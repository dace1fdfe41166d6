#pragma once

#include "Dapplin/platform/AccessibilityTrust.hpp"
#include "Dapplin/platform/Alert.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace dapplin {

// Accessibility trust on Linux: no program needs a permission to read others, but toolkits
// expose their windows only while the accessibility bus runs and toolkit accessibility is
// on (org.a11y.Status.IsEnabled). "Trusted" means exactly that. The prompt is a question of
// our own (a GTK dialog) offering to turn it on, since the desktop has no prompt for it;
// file managers started before must be restarted to be read, and the question says so.
class AtspiTrust final : public AccessibilityTrust {
 public:
  static constexpr const char* kPromptMessage = "Turn on accessibility for applications?";
  static constexpr const char* kPromptInformation =
      "Dapplin reads file managers through the desktop's accessibility interface, which is "
      "off. It is one setting for the whole desktop. File managers that are already running "
      "must be restarted before Dapplin can read them; Dolphin also needs the accessibility "
      "bus to be running when it starts.";
  static constexpr const char* kTurnOnTitle = "Turn On";
  static constexpr const char* kNotNowTitle = "Not Now";

  // On `connection` (the session bus when null); `alerts` asks the question.
  explicit AtspiTrust(Alerts& alerts, GDBusConnection* connection = nullptr);
  ~AtspiTrust() override;

  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;

 private:
  Alerts& alerts;
  GDBusConnection* bus = nullptr;
};

}  // namespace dapplin
