#pragma once

#include <functional>

namespace dapplin {

// What the application shell asks of the Finder controller. FinderController implements
// it; the shell's tests use a recording stand-in. Main thread only.
class FinderControl {
 public:
  FinderControl() = default;
  FinderControl(const FinderControl&) = delete;
  FinderControl& operator=(const FinderControl&) = delete;
  virtual ~FinderControl() = default;

  // Starts or stops watching Finder as the conditions (not paused, session active, Finder
  // frontmost, permission held) now say.
  virtual void evaluate() = 0;
  // Forgets which folders were confirmed and measures every visible folder again.
  virtual void refreshSizes() = 0;
  // The user's pause. Setting it does not evaluate: the shell stores it and calls evaluate.
  virtual bool paused() const = 0;
  virtual void setPaused(bool value) = 0;
  // The last call: stops, ends the registrations, writes a pending save and waits for it.
  virtual void prepareForTermination() = 0;
  // `handler` is told true when the frontmost window comes to show rows of which none has
  // room for a label (so nothing shows, and the user is not told why), and false when that
  // ends. It replaces any handler before.
  virtual void setNoRoomHandler(std::function<void(bool noRoom)> handler) = 0;
};

}  // namespace dapplin
