// The store this process last read or saved, kept in memory with the identity the file had,
// so that the next read or save skips reading and validating the whole file again while the
// file on disk is still that one. Every writer of the store renames a new file into place,
// so a save by any process gives the file a new identity; anything doubtful (identity
// unknown, the file changed within the timestamp granularity of the moment it was kept) is
// settled by reading the file and comparing its bytes with those kept.
//
// Used by the store's loaders and its save (store_file.h); other code goes through those.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "storage/store_document.h"

namespace corvella {

// A store file's exact bytes and the document validated from them.
struct KnownStore {
  std::shared_ptr<const std::string> bytes;
  StoreDocument doc;
};

// The store file at `storage_path`: the kept one while the file is unchanged, else read and
// validated whole (and then kept). Nothing when the file cannot be read or is not a store
// (missing, damaged, an empty object).
std::optional<KnownStore> read_known_store(const std::filesystem::path& storage_path);

// The kept bytes of `storage_path` while the file is certainly unchanged (no reading); null
// otherwise.
std::shared_ptr<const std::string> known_store_bytes(const std::filesystem::path& storage_path);

// The store this process last read or wrote at `storage_path`, whatever the file holds now
// (the file may since have been found damaged and kept aside); nothing when none is kept.
std::optional<KnownStore> last_known_store(const std::filesystem::path& storage_path);

// The same, only while it is certainly newer than the backup: no save by any process has come
// since it was kept. Every save puts the store it replaces in the backup's place, so the backup
// is then still the very file it was when the store was kept (or still missing). Nothing when
// none is kept or the backup has changed since (another program may have saved after this one).
std::optional<KnownStore> kept_store_newer_than_backup(const std::filesystem::path& storage_path);

// Keeps what this process has just written to `storage_path` (call right after the rename
// that put it in place, while holding the lock file).
void keep_saved_store(const std::filesystem::path& storage_path, KnownStore store);

// The size of the store kept unpacked in memory; 0 when none is kept or it is packed.
std::size_t unpacked_known_store_size();

// Packs what is kept small, for a program gone quiet; the next read that takes it unpacks it.
// What callers still hold of it stays theirs until they drop it.
void pack_known_store();

// Drops what is kept (a failed save; tests).
void forget_known_store();

// For a process that makes one change to the store and ends (the tool): its save writes the
// new text in pieces straight from what it read, keeping nothing afterwards (no store in
// memory, no fingerprint of the palettes), since nothing in the process reads them again.
void save_without_keeping();
bool saves_keep_the_store();

}  // namespace corvella
