/*
 * Reads and writes booleans and strings through one text map, so stringForKey also sees what
 * setBool stored.
 */
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"

namespace dapplin {

bool InMemoryDefaults::boolForKey(const std::string& key) const {
  const auto found = stored.find(key);
  // A missing key reads as false, as does other text such as "TRUE" or "yes".
  return found != stored.end() && (found->second == "true" || found->second == "1");
}

void InMemoryDefaults::setBool(const std::string& key, bool value) {
  stored[key] = value ? "true" : "false";
}

std::optional<std::string> InMemoryDefaults::stringForKey(const std::string& key) const {
  const auto found = stored.find(key);
  if (found == stored.end()) return std::nullopt;
  return found->second;
}

void InMemoryDefaults::setString(const std::string& key, const std::string& value) {
  stored[key] = value;
}

}  // namespace dapplin
