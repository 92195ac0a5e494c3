// The shadow (what both sides agreed on at this computer's last sync) as the merge and the
// record of uploads work on it: each entry kept as its stored text, its state read once per
// distinct text and remembered; changes kept apart; written back with the texts of the
// entries nothing changed as they stand, so a cycle that changes one palette handles one entry.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "storage/records.h"

namespace corvella {

class StoredShadow {
 public:
  // From the store's text of corvella_sync_shadow (none: the key is missing). The entries borrow the
  // text, which must outlive the shadow. A text that does not split into entries as the stored
  // layout lays them out is read as a tree.
  static StoredShadow from_text(std::optional<std::string_view> text);
  // From a tree (null: the key is missing).
  static StoredShadow from_tree(const nlohmann::json* value);

  // Whether the key was in the store.
  bool present() const { return present_; }
  // Whether the value held something that is not a shadow (not an object, or an entry that is
  // no shadow state): it is then read as empty, and written back as what it now holds.
  bool unreadable() const { return unreadable_; }

  // The state as read, before any change below.
  const ShadowState* stored(std::string_view id) const;
  std::size_t stored_size() const { return entries_.size(); }

  // The state as it now stands.
  const ShadowState* find(std::string_view id) const;
  void set(const std::string& id, ShadowState state);
  void erase(const std::string& id);

  // The shadow as it now stands: in the stored layout as it stands one level deep (fails on
  // invalid UTF-8 in an id), or as a tree.
  Result<std::string> text() const;
  nlohmann::json tree() const;

  // What one entry's text holds.
  struct EntryFacts {
    std::optional<ShadowState> state;  // none: not a shadow state
    bool canonical = false;            // the text is exactly what the writer gives for `state`
  };

 private:
  struct Entry {
    std::string_view id;
    std::string_view text;  // empty when read from a tree
    std::shared_ptr<const EntryFacts> facts;
  };
  const Entry* entry(std::string_view id) const;
  // Calls `visit(id, state, entry_or_null)` for every entry as it now stands, in id order.
  template <class Visit>
  void each(Visit&& visit) const;

  bool present_ = false;
  bool unreadable_ = false;
  std::vector<Entry> entries_;  // in byte order of the ids, each once
  std::map<std::string, std::optional<ShadowState>, std::less<>> changes_;
  std::shared_ptr<const std::map<std::string, ShadowState>> owned_;  // the ids of a shadow read as a tree
};

}  // namespace corvella
