// The store as read from disk: each top-level key with its value's text in the stored layout,
// the whole text validated once; a value becomes a tree only when a caller asks for it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/simd_reader.h"

namespace corvella {

// The store in memory: key text -> JSON value, keys in byte order.
using StorageMap = std::map<std::string, nlohmann::json, std::less<>>;

class StoreDocument {
 public:
  StoreDocument() = default;

  // Reads a store text: fails when it breaks the reading rules or is not one JSON object.
  static Result<StoreDocument> from_text(std::string_view text);

  // The same for a file's bytes, read without a copy when room for the parser's padding
  // follows them; a file in the stored layout becomes the document's text itself.
  static Result<StoreDocument> from_bytes(std::shared_ptr<const std::string> bytes);

  // A document over a text this system wrote: `members` (keys in byte order, each once) give
  // where each value's text, in the stored layout one level deep, lies in `text`.
  static StoreDocument from_written(std::shared_ptr<const std::string> text, std::vector<MemberText> members);

  bool empty() const { return !body_ || body_->members.empty(); }
  std::size_t size() const { return body_ ? body_->members.size() : 0; }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // The value's text as it stands one level deep in the stored layout; nothing when missing.
  std::optional<std::string_view> text_of(std::string_view key) const;

  // The value under `key` as a tree; null when missing.
  nlohmann::json value(std::string_view key) const;
  nlohmann::json operator[](std::string_view key) const { return value(key); }

  // The whole text the values lie in (null for an empty document): it keeps their texts alive.
  std::shared_ptr<const std::string> shared_text() const { return body_ ? body_->text : nullptr; }

  // Where each value's text lies in `shared_text()`, in byte order of the keys.
  std::vector<MemberText> members() const { return body_ ? body_->members : std::vector<MemberText>{}; }
  // Every key with its text, in byte order of the keys.
  std::vector<std::pair<std::string_view, std::string_view>> entries() const;

  // Every value as a tree.
  StorageMap to_map() const;
  operator StorageMap() const { return to_map(); }

 private:
  const MemberText* find(std::string_view key) const;
  std::string_view value_text(const MemberText& m) const { return std::string_view(*body_->text).substr(m.offset, m.size); }

  // Shared by copies: a document never changes once read.
  struct Body {
    std::shared_ptr<const std::string> text;
    std::vector<MemberText> members;
  };
  std::shared_ptr<const Body> body_;
};

}  // namespace corvella
