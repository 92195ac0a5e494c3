// The palettes of the store as this host last read or wrote them, kept between requests (the
// host runs for as long as the browser keeps it): the list as a tree, each palette's stored
// text and its text in the extension's shape, made once and kept until the palette changes.
// They are used again while the stored palettes are the same text; the store itself comes
// through the store's loading, which keeps the file in memory while it is unchanged.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "bin/corvella_host/palette_merge.h"
#include "storage/store_document.h"
#include "storage/store_file.h"
#include "storage/store_lock.h"

namespace corvella {

// The palette state as texts, ready for a reply.
struct PaletteStateText {
  std::string templates;           // compact JSON array in the extension's shape
  std::string active_template_id;  // empty when missing or not text
  double last_modified = 0;        // 0 when missing or not a number
};

class HostStoreCache {
 public:
  // Loads the store; the caller holds the lock file. Errors: the store's load errors (also
  // while a damaged store is kept aside, unless `after_damage` is start_new).
  Status load(const std::filesystem::path& storage_path, AfterDamage after_damage = AfterDamage::report);

  // The palette state of the loaded store.
  PaletteStateText palette_state_text();

  // The loaded store's corvella_last_modified when a number, else 0.
  double last_modified() const;

  // Loads, merges the extension's palettes as merge_templates does and saves, writing again only
  // the palettes that changed. The caller holds the lock file. Errors: those of load and save,
  // and within_store_limits' for a store that would grow past its limits (nothing is written).
  // The palettes' colours are taken out of `incoming`; what is left of it is the caller's to
  // drop (after its reply, so that the reply waits for no freeing of memory).
  Status merge_and_write(const std::filesystem::path& storage_path, IncomingPalettes&& incoming);

  // Whether the last load found the palettes as kept, with nothing to make again (tests).
  bool last_load_from_memory() const { return from_memory_; }

 private:
  void forget();
  // Each palette's stored text, made where missing; fails on text that is not UTF-8.
  Result<std::vector<std::string_view>> palette_texts();

  bool from_memory_ = false;

  // The loaded store, and its palettes as a tree (an empty list when the stored value is not a
  // list) with each one's texts once made.
  StoreDocument doc_;
  std::shared_ptr<const std::string> bytes_;  // the store file's bytes the document was read from, when known
  nlohmann::json list_ = nlohmann::json::array();
  // The stored text the list was read from or written as, and the text it lies in.
  std::shared_ptr<const std::string> list_owner_;
  std::string_view list_text_;
  std::vector<KeptPalette> kept_;  // one for each palette of the list
};

// Loads the store under the lock file (through `cache`) and gives its palette state; the
// lock's error text when it cannot be had, the load's when the store cannot be read.
Result<PaletteStateText> read_palette_state_text(HostStoreCache& cache, const std::filesystem::path& storage_path,
                                                 const LockWaitClock& clock = system_lock_wait_clock());

}  // namespace corvella
