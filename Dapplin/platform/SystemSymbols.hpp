#pragma once

#include <optional>
#include <string>

namespace dapplin {

// One of the system's named symbol images ("folder"), as a value. A template image is
// drawn in the colour of its surroundings (dark on a light bar, light on a dark one)
// instead of its own colours.
struct SymbolImage {
  std::string name;
  std::string accessibilityDescription;
  bool isTemplate = false;
  bool operator==(const SymbolImage&) const = default;
};

// The system's library of symbol images. Tests use a fake that knows a given set of names.
// Main thread only.
class SystemSymbols {
 public:
  SystemSymbols() = default;
  SystemSymbols(const SystemSymbols&) = delete;
  SystemSymbols& operator=(const SystemSymbols&) = delete;
  virtual ~SystemSymbols() = default;

  // The image of the symbol `name`, not a template, or absent when the system has no
  // symbol of that name.
  virtual std::optional<SymbolImage> imageWithSystemSymbolName(
      const std::string& name, const std::string& accessibilityDescription) = 0;
};

}  // namespace dapplin
