#pragma once

#include <functional>

typedef struct _GDBusConnection GDBusConnection;

namespace dapplin {

// Starting the program again while it runs in the session (from the applications menu, say)
// reopens the running one, as the application object's reopen does: the running program
// owns a bus name of its own on the session bus and answers the method Reopen there, and
// the second start calls it on its way out. Main thread only; calls arrive in the GLib main
// loop.
class ReopenRequests final {
 public:
  static constexpr const char* kBusName = "local.dapplin.RedudaZevur";
  static constexpr const char* kObjectPath = "/local/dapplin/RedudaZevur";
  static constexpr const char* kInterface = "local.dapplin.RedudaZevur";

  // Owns the name on `connection` (the session bus when null) and runs `onReopen` for each
  // Reopen, after answering it. Without a bus nothing is heard.
  explicit ReopenRequests(std::function<void()> onReopen, GDBusConnection* connection = nullptr);
  ~ReopenRequests();
  ReopenRequests(const ReopenRequests&) = delete;
  ReopenRequests& operator=(const ReopenRequests&) = delete;

  // For a second start: asks the running program to reopen, waiting two seconds at most.
  // False when none answered.
  static bool askRunning(GDBusConnection* connection = nullptr);

 private:
  std::function<void()> onReopen;
  GDBusConnection* bus = nullptr;
  unsigned registration = 0;
  unsigned ownership = 0;
};

}  // namespace dapplin
