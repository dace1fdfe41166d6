#pragma once

#include <map>
#include <optional>
#include <string>

#include "Dapplin/platform/Defaults.hpp"

namespace dapplin {

// Defaults kept in memory only, for the demo and for tests: it forgets everything when it
// goes away. Values are kept as text, as in the key file, so that both read alike: a
// boolean is stored as "true" or "false", and reading a boolean accepts "true" or "1".
// Main thread only.
class InMemoryDefaults final : public Defaults {
 public:
  bool boolForKey(const std::string& key) const override;
  void setBool(const std::string& key, bool value) override;
  std::optional<std::string> stringForKey(const std::string& key) const override;
  void setString(const std::string& key, const std::string& value) override;

 private:
  std::map<std::string, std::string> stored;
};

}  // namespace dapplin
