#pragma once

#include <string>

namespace dapplin {

// Desktop notifications: a short message that the desktop shows for a while and keeps in
// its list, without a window of the program's own. Real: the freedesktop notification
// service over D-Bus (platform/desktop/DesktopNotifier); tests use a recording fake that
// may have no service. Main thread only.
class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  virtual ~Notifier() = default;

  // Shows `summary` (one line) with `body` below it. False when no notification service
  // took it (none runs, or it did not answer in time); true once one did, which does not
  // promise that anyone saw it.
  virtual bool notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace dapplin
