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

KeyFileDefaults::KeyFileDefaults(std::filesystem::path folder)
    : folder(std::move(folder)),
      file(this->folder / kFileName),
      values(std::make_unique<KeyFile>()) {
  if (!g_key_file_load_from_file(values->file, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // Missing or damaged: start empty. A half-parsed file may have left groups behind.
    values = std::make_unique<KeyFile>();
  }
}

KeyFileDefaults::~KeyFileDefaults() = default;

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
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  gsize length = 0;
  gchar* data = g_key_file_to_data(values->file, &length, nullptr);
  const gboolean written =
      g_file_set_contents(file.c_str(), data, static_cast<gssize>(length), nullptr);
  g_free(data);
  return written != FALSE;
}

}  // namespace dapplin
