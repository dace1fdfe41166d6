#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/Defaults.hpp"
#include "Dapplin/platform/PrivateFolders.hpp"

namespace dapplin {

// Implements Defaults with a GLib key file, "defaults.ini" in one private folder (by
// default kFolderName below the user's configuration folder), group "Dapplin". The file is
// read once, when the object is made; every change is kept in memory and the whole file is
// written again at once through PrivateFolders::replace, so a crash leaves the old file or
// the new one, never a mixture.
//
// A missing file reads as empty. A damaged file (one the key-file parser rejects) reads as
// empty too, and the next change replaces it. A folder that is not private (another
// user's, writable by others, a planted link) is neither read nor written: a planted link
// must not redirect the writes. A write that fails (that folder, a read-only one, a full
// disk) keeps the change in memory for the rest of the run and reports nothing: the values
// are conveniences that the program works without. Main thread only.
class KeyFileDefaults final : public Defaults {
 public:
  static constexpr const char* kFolderName = "local.dapplin.RedudaZevur";
  static constexpr const char* kFileName = "defaults.ini";
  static constexpr const char* kGroup = "Dapplin";

  // Keeps the file in `folder`, which is created (with its parents, mode 0700) at the
  // first write. `folders` outlives the object.
  KeyFileDefaults(PrivateFolders& folders, std::filesystem::path folder);
  ~KeyFileDefaults() override;

  const std::filesystem::path& filePath() const { return file; }

  bool boolForKey(const std::string& key) const override;
  void setBool(const std::string& key, bool value) override;
  std::optional<std::string> stringForKey(const std::string& key) const override;
  void setString(const std::string& key, const std::string& value) override;

 private:
  struct KeyFile;
  // Writes the whole key file; false when the folder or the file could not be written.
  bool write() const;

  PrivateFolders& folders;
  std::filesystem::path folder;
  std::filesystem::path file;
  std::unique_ptr<KeyFile> values;
};

}  // namespace dapplin
