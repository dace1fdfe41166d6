#pragma once

namespace dapplin {

// Whether this process may read other applications through the accessibility interface.
// The shell asks it afresh every time and never keeps the answer, because the user grants
// or withdraws the permission in the system settings without telling the program. On
// Linux (platform/desktop/AtspiTrust) the "permission" is toolkit accessibility being on
// for the session, which the user can switch as well. Tests use a scriptable fake. Main
// thread only.
class AccessibilityTrust {
 public:
  AccessibilityTrust() = default;
  AccessibilityTrust(const AccessibilityTrust&) = delete;
  AccessibilityTrust& operator=(const AccessibilityTrust&) = delete;
  virtual ~AccessibilityTrust() = default;

  // True when the process holds the permission. Asks the user nothing.
  virtual bool isProcessTrusted() = 0;

  // The same answer; when the process is not trusted, the system may also show its own
  // prompt that offers to grant the permission. Returns without waiting for the user.
  virtual bool isProcessTrustedWithPrompt() = 0;
};

}  // namespace dapplin
