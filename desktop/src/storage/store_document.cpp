#include "storage/store_document.h"

#include <algorithm>

namespace corvella {

Result<StoreDocument> StoreDocument::from_text(std::string_view text) {
  auto texts = read_object_texts(text);
  if (!texts) return make_error(texts.error());
  StoreDocument doc;
  doc.texts_ = std::move(texts.value());
  return doc;
}

const MemberText* StoreDocument::find(std::string_view key) const {
  const auto& members = texts_.members;
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const MemberText& m, std::string_view k) { return std::string_view(m.key) < k; });
  return it != members.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string_view> StoreDocument::text_of(std::string_view key) const {
  const MemberText* m = find(key);
  if (!m) return std::nullopt;
  return texts_.value_text(*m);
}

nlohmann::json StoreDocument::value(std::string_view key) const {
  const MemberText* m = find(key);
  if (!m) return nullptr;
  // The text was written by this system's writer from a valid value, so it reads back.
  auto tree = read_json_tree(texts_.value_text(*m));
  return tree ? std::move(tree.value()) : nlohmann::json(nullptr);
}

std::vector<std::pair<std::string_view, std::string_view>> StoreDocument::entries() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(texts_.members.size());
  for (const MemberText& m : texts_.members) out.emplace_back(m.key, texts_.value_text(m));
  return out;
}

StorageMap StoreDocument::to_map() const {
  StorageMap map;
  for (const MemberText& m : texts_.members) map.emplace_hint(map.end(), m.key, value(m.key));
  return map;
}

}  // namespace corvella
