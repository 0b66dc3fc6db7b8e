/*
 * Sets the warning sink before opening the file, so warnings raised while opening reach it.
 */
#include "platform/app/runner/file_settings_store.h"

namespace rb {

FileSettingsStore::FileSettingsStore(const std::filesystem::path& file, std::function<void(std::string_view)> warn) {
  store_.set_warning_sink(std::move(warn));
  store_.open(file);
}

}  // namespace rb
