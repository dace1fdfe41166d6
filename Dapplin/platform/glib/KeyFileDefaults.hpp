#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/Defaults.hpp"

namespace dapplin {

// Implements Defaults with a GLib key file, "defaults.ini" in one folder (by default
// $XDG_CONFIG_HOME/local.dapplin.RedudaZevur), group "Dapplin". The file is read once, when
// the object is made; every change is kept in memory and the whole file is written again
// at once, atomically (a temporary file renamed over the old one), so a crash leaves the
// old file or the new one, never a mixture.
//
// A missing file reads as empty. A damaged file (one the key-file parser rejects) reads as
// empty too, and the next change replaces it. A write that fails (a read-only folder, a
// full disk) keeps the change in memory for the rest of the run and reports nothing: the
// values are conveniences that the program works without. Main thread only.
class KeyFileDefaults final : public Defaults {
 public:
  static constexpr const char* kFolderName = "local.dapplin.RedudaZevur";
  static constexpr const char* kFileName = "defaults.ini";
  static constexpr const char* kGroup = "Dapplin";

  // Keeps the file in `folder`, which is created (with its parents) at the first write.
  explicit KeyFileDefaults(std::filesystem::path folder);
  ~KeyFileDefaults() override;

  // The folder for the user whose environment this is: $XDG_CONFIG_HOME when it is set to
  // an absolute path, else $HOME/.config, then kFolderName. Absent when neither is usable.
  static std::optional<std::filesystem::path> defaultFolder(const char* xdgConfigHome,
                                                            const char* home);
  static std::optional<std::filesystem::path> defaultFolder();

  bool boolForKey(const std::string& key) const override;
  void setBool(const std::string& key, bool value) override;
  std::optional<std::string> stringForKey(const std::string& key) const override;
  void setString(const std::string& key, const std::string& value) override;

 private:
  struct KeyFile;
  // Writes the whole key file; false when the folder or the file could not be written.
  bool write() const;

  std::filesystem::path folder;
  std::filesystem::path file;
  std::unique_ptr<KeyFile> values;
};

}  // namespace dapplin
