#pragma once

#include <functional>
#include <memory>

#include "Dapplin/platform/Dispatch.hpp"
#include "Dapplin/platform/Log.hpp"
#include "Dapplin/platform/Notifier.hpp"

namespace dapplin {

// The tray item is the program's only way to its menu, so a desktop that shows no tray
// items (GNOME without an extension for them) leaves the user with a program they cannot
// reach or quit. Once, a while after launching (a panel started by the same login may come
// up after the program), this looks whether any panel shows tray items and, when none
// does, says so with a desktop notification that also says how to quit. Without a
// notification service the same words go to the log (and so to standard error): a desktop
// that bare has the program started from a terminal, and a dialog popping up over the
// file manager uninvited would be worse than none. Main thread only.
class TrayHostNotice {
 public:
  // How long after `start` the panel is looked for, in seconds.
  static constexpr double kGracePeriod = 5;

  static constexpr const char* kSummary = "Dapplin has no tray icon on this desktop";
  static constexpr const char* kBody =
      "This desktop shows no tray icons, so Dapplin's menu cannot be opened; folder sizes "
      "still show in the file manager. On GNOME, an extension for tray icons (AppIndicator) "
      "shows it. To quit Dapplin, run: pkill -x dapplin";

  struct Services {
    MainQueue& mainQueue;
    Notifier& notifier;
    Log& log;
    // True when some panel shows tray items now.
    std::function<bool()> hostPresent;
  };

  explicit TrayHostNotice(Services services);
  TrayHostNotice(const TrayHostNotice&) = delete;
  TrayHostNotice& operator=(const TrayHostNotice&) = delete;

  // Looks once, kGracePeriod from now. Nothing happens when the notice is gone by then.
  void start();

 private:
  void look();

  Services services;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace dapplin
