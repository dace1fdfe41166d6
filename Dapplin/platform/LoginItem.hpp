#pragma once

#include "Dapplin/platform/PrivateFolders.hpp"

namespace dapplin {

// Whether the user's desktop session starts the program when the user logs in, as the tray
// menu's "Start at Login" shows and switches it. Nothing is installed for every user: the
// choice is the user's own. Real: an autostart entry in the user's configuration folder
// (platform/posix/UserAutostart); the headless demo keeps it in memory
// (platform/headless/HeadlessShell); tests use the real one on a temporary
// configuration folder, and a fake whose changes fail on demand. The answer is asked afresh
// each time, since the session's own settings may switch the entry off. Main thread only.
class LoginItem {
 public:
  LoginItem() = default;
  LoginItem(const LoginItem&) = delete;
  LoginItem& operator=(const LoginItem&) = delete;
  virtual ~LoginItem() = default;

  // True when the next login starts the program.
  virtual bool isEnabled() = 0;

  // Makes the next login start the program (true) or not (false). Succeeds when it is so
  // afterwards, also when it already was; a failure (a folder that cannot be made, a full
  // disk) leaves the state as it was and says why in one line.
  virtual FolderResult<void> setEnabled(bool enabled) = 0;
};

}  // namespace dapplin
