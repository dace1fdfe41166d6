/*
 * Wraps an event loop, given as two functions, in the delegate's launch, reopen and terminate
 * calls, with two flags deciding which still go through.
 */
#include "Dapplin/platform/glib/LoopApplication.hpp"

#include <utility>

namespace dapplin {

LoopApplication::LoopApplication(std::function<void()> runLoop, std::function<void()> quitLoop)
    : runLoop(std::move(runLoop)), quitLoop(std::move(quitLoop)) {}

void LoopApplication::setDelegate(std::weak_ptr<ApplicationDelegate> value) {
  delegate = std::move(value);
}

bool LoopApplication::setActivationPolicy(ActivationPolicy) { return true; }

void LoopApplication::run() {
  running = true;
  // An expired delegate is skipped and the loop still runs.
  if (const auto listener = delegate.lock()) listener->applicationDidFinishLaunching();
  // Launching may already have ended the application.
  if (!ended) runLoop();
  running = false;
}

void LoopApplication::reopen() {
  if (!running || ended) return;
  if (const auto listener = delegate.lock()) listener->applicationShouldHandleReopen(false);
}

void LoopApplication::terminate() {
  if (ended) return;
  // Set before the delegate is told, so a nested terminate() returns at once.
  ended = true;
  if (const auto listener = delegate.lock()) listener->applicationWillTerminate();
  quitLoop();
}

}  // namespace dapplin
