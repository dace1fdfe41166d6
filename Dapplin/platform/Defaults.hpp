#pragma once

#include <optional>
#include <string>

namespace dapplin {

// The user's stored preferences ("paused", "lastVersionShownAccessibilityHelp"). Real: a
// key file under $XDG_CONFIG_HOME (platform/glib/KeyFileDefaults). Tests and the demo use
// an in-memory store. Both keep values as text, as a key file does: a boolean is stored as
// "true" or "false". Main thread only.
class Defaults {
 public:
  Defaults() = default;
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;
  virtual ~Defaults() = default;

  // The stored boolean: true when the key holds "true" or "1"; false when it is unset or
  // holds anything else.
  virtual bool boolForKey(const std::string& key) const = 0;
  virtual void setBool(const std::string& key, bool value) = 0;

  // The stored string; absent when the key is unset. A stored boolean reads as its text.
  virtual std::optional<std::string> stringForKey(const std::string& key) const = 0;
  virtual void setString(const std::string& key, const std::string& value) = 0;
};

}  // namespace dapplin
