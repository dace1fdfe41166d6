#pragma once

#include <functional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace dapplin {

// Whether the user's login session is the active one, from logind (org.freedesktop.login1,
// the session's Active property, PropertiesChanged). The session is the one XDG_SESSION_ID
// names, else the one of this process. Without logind the session counts as active and no
// change is ever reported. Main thread only.
class LogindSession final {
 public:
  // `onChange` hears every change of Active afterwards, on the main thread.
  LogindSession(std::function<void(bool active)> onChange, GDBusConnection* system = nullptr);
  ~LogindSession();
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;

  bool active() const { return isActive; }

 private:
  void update(GVariant* changed);
  std::function<void(bool)> onChange;
  GDBusConnection* bus = nullptr;
  std::string path;
  unsigned subscription = 0;
  bool isActive = true;
};

}  // namespace dapplin
