// Checks on the palettes the extension sends, and their merge into the stored palettes:
// update by id, append new ones, never remove anything.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/simd_document.h"
#include "storage/store_file.h"

namespace corvella {

inline constexpr std::size_t kMaxIncomingPalettes = 500;
inline constexpr std::size_t kMaxIncomingColors = 200;
inline constexpr std::size_t kMaxIncomingNameChars = 100;
inline constexpr const char* kHostDeviceId = "chrome-host";

// A palette's "colors" as sent: held as the message read (valid until the message's reader
// reads again), or as a tree. Nothing sent, or no list, counts as an empty list.
class SentColors {
 public:
  SentColors() = default;
  explicit SentColors(nlohmann::json tree) : tree_(std::move(tree)) {}
  explicit SentColors(simdjson::dom::element read_list) : read_(read_list) {}  // an array

  // Whether the stored value is the same list down to number kinds.
  bool same_as(const nlohmann::json& stored) const;
  // The same against the stored value's text in the stored layout three levels deep (where a
  // palette's colours stand), when held as the message read: written so into `scratch` and
  // compared byte for byte, which tells the same values exactly. Nothing when held as a tree.
  std::optional<bool> same_as_text(std::string_view stored_text, std::string& scratch) const;
  // The list as a tree: a copy, or moved out when it is held as one.
  nlohmann::json tree() const;
  nlohmann::json take_tree();
  // Makes the list a tree of its own, so that it outlives the message.
  void keep();
  // Whether the list is held as the message read.
  bool is_read() const { return read_.has_value(); }

 private:
  std::optional<nlohmann::json> tree_;
  std::optional<simdjson::dom::element> read_;
};

// The fields of a sent palette the merge uses.
struct SentPalette {
  std::optional<std::string> id;  // "id" when text
  std::string name;               // "name" when text, else empty
  bool is_locked = false;         // "isLocked" when true
  SentColors colors;
  std::string_view colors_as_sent;  // the "colors" value's text in the message, when known
};

// A message's palettes that passed the checks, with the stamp and the active id to store.
struct IncomingPalettes {
  std::vector<SentPalette> templates;  // the message's "templates" as sent
  std::string active_template_id;      // "activeTemplateId" when text, else empty
  double last_modified = 0;            // "lastModified" when a number, else the current time
  std::shared_ptr<const simdjson::padded_string> message_text;  // what colors_as_sent points into
};

// True when the message's "templates" passes every check (an array of at most 500 palettes;
// names of at most 100 characters; at most 200 colours each, every one with a 3- or 6-digit
// hexadecimal "hex", with or without "#").
bool palettes_pass_checks(simdjson::dom::element message);
// The same for a message as a tree.
bool palettes_pass_checks(const nlohmann::json& message);

// The palettes to store, or the check that failed in words the user can read ("one save can
// hold at most 500 palettes"). `now_millis` stamps a message without a numeric
// "lastModified". Their colours are held as the message read; given the message's text, each
// palette's colours text as sent is found as well.
Result<IncomingPalettes> checked_palettes(simdjson::dom::element message, double now_millis,
                                          std::string_view message_text = {});
// The same for a message as a tree; the colours are trees of their own.
Result<IncomingPalettes> checked_palettes(const nlohmann::json& message, double now_millis);

// A list of palettes as sent, unchecked, with trees of their own (tests and tools).
IncomingPalettes incoming_palettes(const nlohmann::json& templates, std::string active_template_id, double last_modified);

// Makes a fresh palette id (the default draws a random upper-case version-4 UUID).
using IdMaker = std::function<std::string()>;

// The device id the host stamps its changes with: "deviceId" of the stored sync configuration
// when text, else "chrome-host".
std::string host_device_id(const nlohmann::json& sync_config);

// What a long-running host keeps about one stored palette beside the palette itself, so that
// a palette sent again unchanged is known without writing it out, and its texts are made once.
struct KeptPalette {
  std::optional<std::string> stored_text;     // pretty, two levels deep
  std::optional<std::string> colors_text;     // its "colors" value, three levels deep
  std::optional<std::string> extension_text;  // compact in the extension's shape; empty for a tombstone
  std::optional<std::string> colors_as_sent;  // the text of sent colours its colours are exactly
  bool hash_current = false;  // its "contentHash" is host_content_hash of its stored name and colours
};

// The merge of merge_templates on the stored palettes list alone (an array); the incoming
// palettes' colours are taken into the list. `kept`, when given, holds what is known of each
// stored palette: an update that leaves a palette whose hash is current with exactly the same
// name and colours (compared with its colours' texts where known) keeps the hash and the
// colours' text without making them again. On return it describes the merged list: the texts
// of changed palettes are dropped, and each palette's colours-as-sent text is that of the
// palette it was given. Returns the active id to store.
std::string merge_template_list(nlohmann::json& list, IncomingPalettes&& incoming, const std::string& device_id,
                                const IdMaker& make_id = {}, std::vector<KeptPalette>* kept = nullptr);

// Merges the palettes into a loaded store and sets the active id and the stamp. Ids are
// matched as the sync engine matches them: a sent palette updates the stored one with exactly
// its id, else the first stored one whose id is the same once upper-cased (which keeps its
// id). A palette appended under an id another palette of the list already holds, letter case
// aside, gets a fresh one from `make_id`. The active id follows its palette to the id it is
// stored under when it names no palette exactly.
void merge_templates(StorageMap& map, const IncomingPalettes& incoming, const IdMaker& make_id = {});

// Loads, merges and saves; the caller holds the lock file. Errors: those of
// HostStoreCache::merge_and_write.
Status merge_and_write_templates(const std::filesystem::path& storage_path, const IncomingPalettes& incoming);

// Whether a merge that appended `appended` palettes to make `merged_list`, and a store text of
// `bytes_after` bytes where the file held `bytes_before`, stays within the store's limits
// (store_limits.h). A store already past a limit may still be saved as long as it grows no
// further past it. The error names the limit in words the user can read.
Status within_store_limits(const nlohmann::json& merged_list, std::size_t appended, std::size_t bytes_before,
                           std::size_t bytes_after);

// The beginning of every reply that tells the extension its palettes were not stored.
inline constexpr const char* kNotSavedText = "Your palettes were not saved: ";

// The content hash of a palette with each colour field read on its own: a missing or
// ill-typed field counts as empty text or false.
std::string host_content_hash(const std::string& name, const nlohmann::json& colors);

// Whether two values are the same down to their number kinds (1, 1.0 and -0.0 differ), so that
// they are written as the same text.
bool same_json_exactly(const nlohmann::json& a, const nlohmann::json& b);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace corvella
