/*
 * Builds a store document from text and answers lookups by cutting each value out of that one text
 * by offset and size. Reading yields a body, the text plus its members, which copies share and
 * nothing changes afterwards. Lookups by key go through find, and a document with no body answers
 * as an empty one.
 */
#include "storage/store_document.h"

#include <algorithm>

namespace corvella {

Result<StoreDocument> StoreDocument::from_text(std::string_view text) {
  auto texts = read_object_texts(text);
  if (!texts) return make_error(texts.error());
  Body body;
  body.text = std::make_shared<const std::string>(std::move(texts->text));
  body.members = std::move(texts->members);
  StoreDocument doc;
  doc.body_ = std::make_shared<const Body>(std::move(body));
  return doc;
}

Result<StoreDocument> StoreDocument::from_bytes(std::shared_ptr<const std::string> bytes) {
  if (!bytes) return make_error("no text");
  // Spare capacity behind the text counts as padding: 100 bytes of text in a 164-byte capacity
  // leave 64.
  const bool padded = bytes->capacity() - bytes->size() >= kJsonTextPadding;
  auto texts = read_object_texts(*bytes, padded);
  if (!texts) return make_error(texts.error());
  Body body;
  // The offsets in members refer to whichever text was kept, so in_place decides which one the
  // body must own.
  body.text = texts->in_place ? std::move(bytes) : std::make_shared<const std::string>(std::move(texts->text));
  body.members = std::move(texts->members);
  StoreDocument doc;
  doc.body_ = std::make_shared<const Body>(std::move(body));
  return doc;
}

StoreDocument StoreDocument::from_written(std::shared_ptr<const std::string> text, std::vector<MemberText> members) {
  StoreDocument doc;
  doc.body_ = std::make_shared<const Body>(Body{std::move(text), std::move(members)});
  return doc;
}

const MemberText* StoreDocument::find(std::string_view key) const {
  if (!body_) return nullptr;
  const auto& members = body_->members;
  // Binary search, so members must be in byte order of their keys.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const MemberText& m, std::string_view k) { return std::string_view(m.key) < k; });
  // The search stops at the first key not below the wanted one: looking for "b" among "a" and "c"
  // lands on "c", hence the equality test.
  return it != members.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string_view> StoreDocument::text_of(std::string_view key) const {
  const MemberText* m = find(key);
  if (!m) return std::nullopt;
  return value_text(*m);
}

nlohmann::json StoreDocument::value(std::string_view key) const {
  const MemberText* m = find(key);
  if (!m) return nullptr;
  // The text was written by this system's writer from a valid value, so it reads back.
  auto tree = read_json_tree(value_text(*m));
  return tree ? std::move(tree.value()) : nlohmann::json(nullptr);
}

std::vector<std::pair<std::string_view, std::string_view>> StoreDocument::entries() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  if (!body_) return out;
  out.reserve(body_->members.size());
  // Both views borrow from the body, so they must not outlive it.
  for (const MemberText& m : body_->members) out.emplace_back(m.key, value_text(m));
  return out;
}

StorageMap StoreDocument::to_map() const {
  StorageMap map;
  if (!body_) return map;
  // Members come in the map's own order, so the end hint avoids a search per insert.
  for (const MemberText& m : body_->members) map.emplace_hint(map.end(), m.key, value(m.key));
  return map;
}

}  // namespace corvella
