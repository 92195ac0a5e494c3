// Store access of the host, built on the shared store library.
#include "bin/corvella_host/host_store.h"

#include "storage/data_folder.h"

namespace corvella {

std::filesystem::path host_storage_path() {
  auto folder = app_data_folder();
  // The empty path needs no check by callers that go on to with_storage_lock, which turns it into
  // an error.
  if (!folder.ok()) return {};
  return storage_path_in(*folder);
}

// The returned status speaks of the lock alone. `action` returns nothing, so it has to pass its
// own result or failure out through captured variables, and it does not run at all when an error
// comes back.
Status with_storage_lock(const std::filesystem::path& storage_path, const std::function<void()>& action,
                         const LockWaitClock& clock) {
  if (storage_path.empty()) return make_error("Lock file open error: no data folder");
  auto lock = open_storage_lock(storage_path);
  if (!lock.ok()) return make_error(lock.error());
  if (!acquire_storage_lock(*lock, kStorageLockTimeout, clock)) {
    // The lock was not obtained here, so the file is closed without a release.
    lock->close();
    return make_error(storage_busy_text(kStorageLockTimeout));
  }
  action();
  release_storage_lock(*lock);
  return {};
}

// The result has all seven keys whatever comes in: a missing text becomes "" and a missing flag
// false, while a present value is moved over without a check of its type. {"hex": "#1A2B3C", "x":
// 1} keeps its hex, loses x and gets six defaults; a value that is not an object gets seven.
nlohmann::json to_extension_color(nlohmann::json value) {
  static const std::pair<const char*, bool> kKeys[] = {
      {"dividerBefore", false}, {"dividerLabel", true}, {"hex", true},  {"id", true},
      {"isAutoNamed", false},   {"isLocked", false},    {"name", true},
  };
  nlohmann::json color = nlohmann::json::object();
  for (const auto& [key, is_text] : kKeys) {
    nlohmann::json::iterator found;
    if (value.is_object() && (found = value.find(key)) != value.end()) {
      color[key] = std::move(*found);
    } else {
      color[key] = is_text ? nlohmann::json("") : nlohmann::json(false);
    }
  }
  return color;
}

nlohmann::json to_extension_template(nlohmann::json value) {
  // An entry that is not an object has no fields to pick and goes through unchanged.
  if (!value.is_object()) return value;
  nlohmann::json colors = nlohmann::json::array();
  auto stored_colors = value.find("colors");
  if (stored_colors != value.end() && stored_colors->is_array()) {
    colors.get_ref<nlohmann::json::array_t&>().reserve(stored_colors->size());
    for (auto& c : *stored_colors) colors.push_back(to_extension_color(std::move(c)));
  }
  // Moves the field out of `value`, so each key can be asked for only once.
  auto field = [&](const char* key, nlohmann::json fallback) {
    auto found = value.find(key);
    return found != value.end() ? std::move(*found) : std::move(fallback);
  };
  nlohmann::json out = nlohmann::json::object();
  out["colors"] = std::move(colors);
  out["id"] = field("id", "");
  out["isLocked"] = field("isLocked", false);
  out["name"] = field("name", "");
  return out;
}

nlohmann::json to_extension_templates(nlohmann::json list) {
  nlohmann::json out = nlohmann::json::array();
  if (!list.is_array()) return out;
  for (auto& entry : list) {
    if (entry.is_object()) {
      auto deleted = entry.find("deleted");
      // Only the boolean true marks a tombstone; an entry whose "deleted" is 1 or "true" stays in
      // the list.
      if (deleted != entry.end() && deleted->is_boolean() && deleted->get<bool>()) continue;
    }
    out.push_back(to_extension_template(std::move(entry)));
  }
  return out;
}

double stored_last_modified(const StorageMap& map) {
  auto it = map.find(kKeyLastModified);
  return it != map.end() && it->second.is_number() ? it->second.get<double>() : 0.0;
}

PaletteState palette_state_of(StorageMap map) {
  PaletteState state;
  if (auto it = map.find(kKeyTemplates); it != map.end() && it->second.is_array()) {
    state.templates = to_extension_templates(std::move(it->second));
  }
  if (auto it = map.find(kKeyActiveTemplate); it != map.end() && it->second.is_string()) {
    state.active_template_id = it->second.get<std::string>();
  }
  // Still readable although the palettes were moved out above, because the stamp is an entry of
  // its own in the map.
  state.last_modified = stored_last_modified(map);
  return state;
}

Result<PaletteState> read_palette_state(const std::filesystem::path& storage_path, const LockWaitClock& clock) {
  PaletteState state;
  // Carries a load failure out of the action, which the lock's status cannot show.
  std::optional<std::string> unreadable;
  auto locked = with_storage_lock(
      storage_path,
      [&] {
        Result<StoreDocument> doc = load_storage_document_checked(storage_path);
        if (!doc) {  // a damaged store is reported, never read as having no palettes
          unreadable = doc.error();
          return;
        }
        // Only the three keys the state is made of become trees.
        StorageMap map;
        for (const char* key : {kKeyTemplates, kKeyActiveTemplate, kKeyLastModified}) {
          // An absent key is left out of the map, so palette_state_of falls back to its default
          // for it.
          if (doc->contains(key)) map.emplace(key, doc->value(key));
        }
        state = palette_state_of(std::move(map));
      },
      clock);
  // Checked first: without the lock the action never ran, and `state` would be a default that
  // looks like an empty store.
  if (!locked.ok()) return make_error(locked.error());
  if (unreadable) return make_error(*unreadable);
  return state;
}

}  // namespace corvella
