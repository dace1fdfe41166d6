#pragma once

#include <memory>

namespace dapplin {

// How the application appears on the desktop.
enum class ActivationPolicy {
  regular = 0,     // a Dock icon and a main menu
  accessory = 1,   // neither: a status item and windows of its own at most
  prohibited = 2,  // no user interface at all
};

// What the application object tells its delegate. Main thread only.
class ApplicationDelegate {
 public:
  ApplicationDelegate() = default;
  ApplicationDelegate(const ApplicationDelegate&) = delete;
  ApplicationDelegate& operator=(const ApplicationDelegate&) = delete;
  virtual ~ApplicationDelegate() = default;

  // Once, when the run loop has started and the application is ready.
  virtual void applicationDidFinishLaunching() = 0;
  // The user opened the application again while it runs. True asks the application object
  // to do its default reopening (showing a window), false that the delegate handled it.
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
  // Once, just before the application ends; the last moment to save.
  virtual void applicationWillTerminate() = 0;
};

// The shared application object: the run loop and the process's standing on the desktop.
// Real: the GLib main loop (platform/glib/LoopApplication, for the desktop program and the
// headless demo alike); tests use a recording fake that runs a script in place of a run
// loop. Main thread only.
class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  virtual ~Application() = default;

  // The delegate is held weakly: the caller keeps it alive for as long as it should hear.
  virtual void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) = 0;

  // False when the desktop refused the policy.
  virtual bool setActivationPolicy(ActivationPolicy policy) = 0;

  // Runs the main event loop: tells the delegate that launching finished, then handles
  // events until `terminate`. Returns when the loop has ended.
  virtual void run() = 0;

  // Tells the delegate that the application will terminate, then ends the run loop. Safe
  // to call from inside a menu action or a delegate callback.
  virtual void terminate() = 0;

  // Brings the application and its windows (an alert included) to the front.
  virtual void activate() = 0;
};

}  // namespace dapplin
