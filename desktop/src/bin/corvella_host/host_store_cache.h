// The store as this host last read or wrote it, kept between requests (the host runs for as
// long as the browser keeps it) and used again while storage.json is still the same file with
// the same bytes; with each palette's stored text and its text in the extension's shape, made
// once and kept until the palette changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bin/corvella_host/palette_merge.h"
#include "platform/file_identity.h"
#include "storage/store_document.h"
#include "storage/store_lock.h"

namespace corvella {

// The palette state as texts, ready for a reply.
struct PaletteStateText {
  std::string templates;           // compact JSON array in the extension's shape
  std::string active_template_id;  // empty when missing or not text
  double last_modified = 0;        // 0 when missing or not a number
};

// A file change within this long of the last check may hide a later change with the same
// time stamp (file systems keep times as coarsely as 1 or 2 seconds): it is checked by bytes.
inline constexpr std::int64_t kStampGranularityNs = 2'000'000'000;

class HostStoreCache {
 public:
  // Loads the store; the caller holds the lock file. From memory when storage.json has kept its
  // identity since this cache read or wrote it (and, when it changed lately, still holds the
  // same bytes); else from the disk with the store's recovery. Errors: the store's load errors.
  Status load(const std::filesystem::path& storage_path);

  // The palette state of the loaded store.
  PaletteStateText palette_state_text();

  // Loads, merges the extension's palettes as merge_templates does and saves, writing again only
  // the palettes that changed. The caller holds the lock file. Errors: those of load and save.
  Status merge_and_write(const std::filesystem::path& storage_path, IncomingPalettes incoming);

  // Whether the last load was answered from memory (tests).
  bool last_load_from_memory() const { return from_memory_; }

 private:
  void forget();
  void take(const StoreDocument& doc);
  std::string stored_text(std::size_t index);
  Result<std::string> templates_text();

  std::filesystem::path path_;
  // The file as known: its identity, its bytes and when (system clock) they were last seen.
  std::optional<FileIdentity> identity_;
  std::string file_bytes_;
  std::int64_t verified_at_ns_ = 0;
  bool from_memory_ = false;

  // The loaded store: every value but the palettes as its stored text; the palettes as a tree
  // (an empty list when the stored value is not a list) with each one's texts once made.
  std::map<std::string, std::string, std::less<>> others_;
  nlohmann::json list_ = nlohmann::json::array();
  std::vector<std::optional<std::string>> stored_texts_;     // pretty, two levels deep
  std::vector<std::optional<std::string>> extension_texts_;  // compact; empty text for a tombstone
};

// Loads the store under the lock file (through `cache`) and gives its palette state; the
// lock's error text when it cannot be had, the load's when the store cannot be read.
Result<PaletteStateText> read_palette_state_text(HostStoreCache& cache, const std::filesystem::path& storage_path,
                                                 const LockWaitClock& clock = system_lock_wait_clock());

}  // namespace corvella
