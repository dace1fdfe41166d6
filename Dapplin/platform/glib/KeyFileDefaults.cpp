/*
 * Keeps settings in a GLib key file in memory and mirrors it to disk. The constructor fills it
 * from the folder, the getters look only at memory, and each setter changes memory first and then
 * has write() save everything. The private folder is opened afresh for the load and for each save,
 * so no handle is held in between.
 */
#include "Dapplin/platform/glib/KeyFileDefaults.hpp"

#include <glib.h>

#include <utility>

namespace dapplin {

struct KeyFileDefaults::KeyFile {
  KeyFile() : file(g_key_file_new()) {}
  ~KeyFile() { g_key_file_free(file); }
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  GKeyFile* file;
};

namespace {

// Two short values take a few dozen bytes; anything near this is not our file.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

}  // namespace

// The path is built from the member, as the parameter has been moved from by then; this needs
// folder declared before file.
KeyFileDefaults::KeyFileDefaults(PrivateFolders& folders, std::filesystem::path folder)
    : folders(folders),
      folder(std::move(folder)),
      file(this->folder / kFileName),
      values(std::make_unique<KeyFile>()) {
  // Reading never creates the folder. Each early return leaves the empty key file made above, so
  // values is never null.
  auto opened = folders.open(this->folder, PrivateFolders::Opening::existing);
  if (!opened.has_value()) return;
  auto bytes = opened.value()->read(kFileName, kMaxFileBytes);
  if (!bytes.has_value()) return;
  const auto& text = bytes.value();
  if (!g_key_file_load_from_data(values->file, reinterpret_cast<const gchar*>(text.data()),
                                 text.size(), G_KEY_FILE_NONE, nullptr)) {
    // Damaged: start empty. A half-parsed file may have left groups behind.
    values = std::make_unique<KeyFile>();
  }
}

KeyFileDefaults::~KeyFileDefaults() = default;

// An absent group, an absent key and a value that is not a boolean all set the error and read as
// false.
bool KeyFileDefaults::boolForKey(const std::string& key) const {
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(values->file, kGroup, key.c_str(), &error);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return value != FALSE;
}

void KeyFileDefaults::setBool(const std::string& key, bool value) {
  g_key_file_set_boolean(values->file, kGroup, key.c_str(), value ? TRUE : FALSE);
  write();
}

// GLib returns an allocated string, freed here once copied; null becomes nullopt, so an absent key
// differs from an empty value.
std::optional<std::string> KeyFileDefaults::stringForKey(const std::string& key) const {
  gchar* value = g_key_file_get_string(values->file, kGroup, key.c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  std::string result(value);
  g_free(value);
  return result;
}

void KeyFileDefaults::setString(const std::string& key, const std::string& value) {
  g_key_file_set_string(values->file, kGroup, key.c_str(), value.c_str());
  write();
}

bool KeyFileDefaults::write() const {
  auto opened = folders.open(folder, PrivateFolders::Opening::createMissing);
  if (!opened.has_value()) return false;
  gsize length = 0;
  gchar* data = g_key_file_to_data(values->file, &length, nullptr);
  // The span only borrows data, which must therefore stay allocated until replace returns.
  const auto written = opened.value()->replace(
      kFileName, std::span(reinterpret_cast<const std::uint8_t*>(data), length));
  g_free(data);
  return written.has_value();
}

}  // namespace dapplin
