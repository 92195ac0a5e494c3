/*
 * Rewrites the palettes in one pass under the lock file: load the map, change it in memory, save
 * it, release. A failed load releases the lock and returns before any change is made. List entries
 * that are not objects stay as they are, and a second run finds the ids and fields already in
 * place.
 */
#include "sync/enable_storage.h"

#include "storage/content_hash.h"
#include "storage/records.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"
#include "sync/uuid_text.h"

namespace corvella {

Status enable_sync_storage(const std::filesystem::path& storage_path, std::chrono::milliseconds timeout,
                           const std::string& device_id, double now, bool forget_shadow) {
  Result<StorageLock> lock = open_storage_lock(storage_path);
  if (!lock) return make_error(lock.error());
  if (!acquire_storage_lock(*lock, timeout)) {
    lock->close();
    return make_error(storage_busy_text(timeout));
  }
  Result<StorageMap> loaded = load_storage_checked(storage_path);
  if (!loaded) {
    release_storage_lock(*lock);
    return make_error(loaded.error());
  }
  StorageMap map = std::move(loaded).value();

  if (auto it = map.find(kKeyTemplates); it != map.end() && it->second.is_array()) {
    for (nlohmann::json& entry : it->second) {
      if (!entry.is_object()) continue;
      if (auto id = entry.find("id"); id != entry.end() && id->is_string()) *id = upper_case(id->get<std::string>());
      if (auto colors = entry.find("colors"); colors != entry.end() && colors->is_array()) {
        for (nlohmann::json& c : *colors) {
          if (!c.is_object() || c.empty()) continue;
          if (auto cid = c.find("id"); cid != c.end() && cid->is_string()) *cid = upper_case(cid->get<std::string>());
        }
      }
      // Adds a field only when its key is absent: a revision of 7 stays 7, and a key holding null
      // counts as present.
      auto fill = [&](const char* key, nlohmann::json value) {
        if (!entry.contains(key)) entry[key] = std::move(value);
      };
      fill("createdAt", now);
      fill("createdBy", device_id);
      fill("lastModified", now);
      fill("modifiedBy", device_id);
      fill("revision", 1);
      fill("deleted", false);
      fill("deletedAt", nullptr);
      fill("deletedBy", nullptr);
      // Replaces any stored hash. It has to follow the upper-casing above, because colour ids are
      // part of what is hashed.
      entry["contentHash"] = template_entry_content_hash(entry);
    }
  }
  if (auto it = map.find(kKeyActiveTemplate); it != map.end() && it->second.is_string())
    it->second = upper_case(it->second.get<std::string>());
  // Only an existing record is emptied; a missing one is not created.
  if (forget_shadow)
    if (auto it = map.find(kKeySyncShadow); it != map.end()) it->second = nlohmann::json::object();

  Status saved = save_storage(storage_path, map);
  // The lock is given up whether or not the save succeeded.
  release_storage_lock(*lock);
  return saved;
}

}  // namespace corvella
