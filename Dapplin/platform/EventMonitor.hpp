#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace dapplin {

// Input event types as numbered by the window system; bit n of a mask stands for type n.
enum EventType : int {
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kScrollWheel = 22,
  kOtherMouseUp = 26,
};

// A global monitor of mouse and scroll events delivered to other applications. Real: XInput
// 2 raw events on X11 (platform/x11); the headless demo uses a scriptable monitor. Main
// thread only; the handler runs on the main thread.
class EventMonitor {
 public:
  using Handle = std::uint64_t;
  using Handler = std::function<void(int eventType)>;

  EventMonitor() = default;
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;
  virtual ~EventMonitor() = default;

  // Calls `handler` with the type of every event whose bit is set in `mask`. Absent when
  // the system refuses a monitor.
  virtual std::optional<Handle> addGlobalMonitor(std::uint64_t mask, Handler handler) = 0;
  // Ends a monitor; an unknown handle is ignored.
  virtual void removeMonitor(Handle handle) = 0;
};

}  // namespace dapplin
