#pragma once

#include <functional>
#include <memory>

#include "Dapplin/platform/Application.hpp"

namespace dapplin {

// The application object over the program's event loop (the GLib main loop of
// ThreadDispatch, for the desktop program and the headless demo alike): `run` tells the
// delegate that launching finished and runs the loop; `terminate` tells the delegate that
// the application will terminate and ends the loop. A tray program has no Dock and no main
// menu, and a run without a desktop has neither, so every activation policy is accepted as
// it is. Main thread only.
class LoopApplication final : public Application {
 public:
  // `quitLoop` may be called before `runLoop` (launching ended the application) or after
  // it returned; the loop must then simply not run, or stay ended.
  LoopApplication(std::function<void()> runLoop, std::function<void()> quitLoop);

  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) override;
  bool setActivationPolicy(ActivationPolicy policy) override;
  void run() override;
  void terminate() override;
  // Dialogs present themselves when they open; there is no window of the application's
  // own to bring forward.
  void activate() override {}

  // The user started the program again while it runs: tells the delegate, which has no
  // window to show (so "no visible windows"), once launching has finished.
  void reopen();

 private:
  std::function<void()> runLoop;
  std::function<void()> quitLoop;
  std::weak_ptr<ApplicationDelegate> delegate;
  bool running = false;
  bool ended = false;
};

}  // namespace dapplin
