#pragma once

#include <functional>

#include "Dapplin/FinderControl.hpp"
#include "tests/support/CallLog.hpp"

namespace dapplin::testing {

// The shell's view of the controller, recording each call ("controller.evaluate",
// "controller.setPaused true") in a CallLog. `onEvaluate` lets a test look at the world at
// the moment the controller is asked to evaluate.
class RecordingFinderControl final : public FinderControl {
 public:
  RecordingFinderControl(CallLog& log, bool paused) : log(log), pausedFlag(paused) {}

  void evaluate() override {
    log.add("controller.evaluate");
    if (onEvaluate) onEvaluate();
  }
  void refreshSizes() override { log.add("controller.refreshSizes"); }
  bool paused() const override { return pausedFlag; }
  void setPaused(bool value) override {
    log.add(value ? "controller.setPaused true" : "controller.setPaused false");
    pausedFlag = value;
  }
  void prepareForTermination() override { log.add("controller.prepareForTermination"); }
  void setNoRoomHandler(std::function<void(bool)> handler) override {
    noRoomHandler = std::move(handler);
  }

  // What the controller would say of the frontmost window's room for labels.
  void tellNoRoom(bool noRoom) {
    if (noRoomHandler) noRoomHandler(noRoom);
  }

  std::function<void()> onEvaluate;

 private:
  CallLog& log;
  bool pausedFlag;
  std::function<void(bool)> noRoomHandler;
};

}  // namespace dapplin::testing
