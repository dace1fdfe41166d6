#pragma once

#include <string>

#include "Dapplin/platform/Notifier.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace dapplin {

// Notifications through the freedesktop notification service
// (org.freedesktop.Notifications.Notify) on the session bus, with the program's icon and
// the desktop's default time on screen. A call waits for the service's answer for two
// seconds at most.
class DesktopNotifier final : public Notifier {
 public:
  // On `connection` (the session bus when null); every notification fails without a bus.
  explicit DesktopNotifier(GDBusConnection* connection = nullptr);
  ~DesktopNotifier() override;

  bool notify(const std::string& summary, const std::string& body) override;

 private:
  GDBusConnection* bus = nullptr;
};

}  // namespace dapplin
