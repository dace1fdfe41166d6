#pragma once

#include <string>

#include "Dapplin/platform/UrlOpener.hpp"

namespace dapplin {

// Opens locations with the desktop's default handler for their scheme (GIO). The
// macOS location of the accessibility settings, which the shell asks for, stands for the desktop's
// accessibility settings: the settings program of the running desktop (GNOME, Cinnamon, MATE, Xfce,
// KDE) when one is installed; otherwise nothing opens and false says so.
class GioUrlOpener final : public UrlOpener {
 public:
  static constexpr const char* kAccessibilitySettingsScheme = "x-apple.systempreferences";
  bool openURL(const std::string& url) override;
};

}  // namespace dapplin
