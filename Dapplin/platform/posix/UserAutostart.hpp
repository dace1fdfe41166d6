#pragma once

#include <string>

#include "Dapplin/platform/LoginItem.hpp"

namespace dapplin {

// The login item as the desktops' autostart rules have it: the entry `dapplin.desktop` in
// the "autostart" folder of the user's configuration folder (the one configFolder of
// platform/posix/UserFolders gives). Enabled while that entry exists and neither hides
// itself (Hidden=true) nor is switched off (X-GNOME-Autostart-enabled=false), which is how
// the sessions' own settings turn an entry off. Turning it on writes the whole entry anew
// (to a temporary name, then renamed over, so a login never sees half of one); turning it
// off removes it. The entry starts `program` by its absolute path, so that a program
// installed under a prefix outside PATH starts too.
class UserAutostart final : public LoginItem {
 public:
  static constexpr const char* kEntryName = "dapplin.desktop";

  // `configFolder` is absolute; `program` is the absolute path of the program to start.
  UserAutostart(std::string configFolder, std::string program);

  bool isEnabled() override;
  FolderResult<void> setEnabled(bool enabled) override;

  // Where the entry is.
  std::string entryPath() const;

 private:
  std::string folder;
  std::string program;
};

}  // namespace dapplin
