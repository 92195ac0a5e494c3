// The palette content hash (a contract between computers) and the templates fingerprint.
#include <gtest/gtest.h>

#include "storage/content_hash.h"

namespace corvella {
namespace {

using json = nlohmann::json;

// Takes its arguments in the order the canonical text prints them: id, name, hex, then the two
// flags. A case can so be read side by side with its expected string.
SyncableColor color(std::string id, std::string name, std::string hex, bool autonamed, bool locked,
                    bool divider = false, std::string label = "") {
  // SyncableColor is filled by position, hex first and name fifth. Several neighbouring fields
  // share a type, so a reordered struct could still compile here and put values in the wrong
  // place.
  return SyncableColor{std::move(hex), std::move(id), autonamed, locked, std::move(name), divider, std::move(label)};
}

TEST(ContentHash, KnownAnswers) {
  const std::vector<SyncableColor> starter = {
      color("1f0c", "Peach", "#FFA69E", true, false),
      color("b7e2", "Mint", "#B8F2E6", false, true, true, "Cool"),
  };
  // Each colour adds "|ID:name:hex:autonamed:locked" after the palette name, with the id in upper
  // case. A divider follows its colour as a further "|d" part, with ":label" when there is a
  // label, so "Cool" gives "|d:Cool".
  EXPECT_EQ(template_canonical_text("Starter", starter),
            "Starter|1F0C:Peach:#FFA69E:true:false|B7E2:Mint:#B8F2E6:false:true|d:Cool");
  // Digests computed independently (Python hashlib) from the canonical texts.
  EXPECT_EQ(template_content_hash("Starter", starter),
            "d63b28ef4e0cb8fd1638bc91f46ab88a24be7c4068b6b32e57cd1590e5b22218");
  EXPECT_EQ(template_content_hash("Starter", {}),
            "262b4ff6afdd7baafc6dbf8690c1d7fbb0e95cff4700306c9b76077b4cf6c000");
  EXPECT_EQ(template_content_hash("", {}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(template_content_hash("Caf\xC3\xA9", {color("abc", "\xC3\x9Cn\xC3\xAF", "#abc", false, false, true, "")}),
            "f0a4aab936a7f06bbf9e60fb00d0b5897b6a99e53e102abe621ec982bb025e46");
}

TEST(ContentHash, WhatEntersTheCanonicalText) {
  struct Case {
    SyncableColor c;
    const char* text;
  };
  // The first two rows fix the divider rule: a label without a divider is left out, and a divider
  // without a label is a bare "|d". The third shows that '|' and ':' inside a name go in
  // unescaped.
  const Case cases[] = {
      {color("a-b", "n", "#1", false, false, false, "ignored"), "P|A-B:n:#1:false:false"},
      {color("x", "", "", true, true, true, ""), "P|X:::true:true|d"},
      {color("\xC3\xA9\xC3\x9F", "a|b:c", "#ff00AA", false, false), "P|\xC3\x89SS:a|b:c:#ff00AA:false:false"},
      {color("\xCE\xB1\xD0\xB6", "", "", false, false), "P|\xCE\x91\xD0\x96:::false:false"},
      // Letters whose upper case needs the full mapping: dotless i, long s, micro sign,
      // the dz digraph, and a Greek letter with two accents (three code points in upper case).
      {color("\xC4\xB1\xC5\xBF\xC2\xB5\xC7\x86\xCE\x90", "", "", false, false),
       "P|IS\xCE\x9C\xC7\x84\xCE\x99\xCC\x88\xCC\x81:::false:false"},
  };
  for (const auto& c : cases) EXPECT_EQ(template_canonical_text("P", {c.c}), c.text);

  // The case of a colour id does not matter; the case of its hex does.
  EXPECT_EQ(template_content_hash("P", {color("ab", "n", "#AB", false, false)}),
            template_content_hash("P", {color("AB", "n", "#AB", false, false)}));
  EXPECT_NE(template_content_hash("P", {color("ab", "n", "#AB", false, false)}),
            template_content_hash("P", {color("ab", "n", "#ab", false, false)}));
}

TEST(ContentHash, OfStoredEntries) {
  // The entry's own id, lock and revision must not reach the hash, and flags absent from a colour
  // count as false. That is why it gives the digest of the starter palette above.
  const json entry = json::parse(R"({"id":"x","isLocked":true,"revision":4,"name":"Starter",
      "colors":[{"id":"1f0c","name":"Peach","hex":"#FFA69E","isAutoNamed":true},
                {"id":"b7e2","name":"Mint","hex":"#B8F2E6","isLocked":true,"dividerBefore":true,"dividerLabel":"Cool"}]})");
  EXPECT_EQ(template_entry_content_hash(entry), "d63b28ef4e0cb8fd1638bc91f46ab88a24be7c4068b6b32e57cd1590e5b22218");
  const std::string name_only = template_content_hash("Starter", {});
  // Missing colours, a colour with a null hex and colours that are no array must all hash like a
  // palette without colours, rather than fail.
  EXPECT_EQ(template_entry_content_hash({{"name", "Starter"}}), name_only);
  EXPECT_EQ(template_entry_content_hash({{"name", "Starter"}, {"colors", {{{"hex", nullptr}}}}}), name_only);
  EXPECT_EQ(template_entry_content_hash({{"name", "Starter"}, {"colors", "x"}}), name_only);
}

TEST(Fingerprint, ChangesAndSilence) {
  // The last fingerprint is kept between calls, so it is cleared for the first check below to find
  // nothing recorded.
  reset_templates_fingerprint();
  StorageMap empty;
  EXPECT_EQ(templates_fingerprint(empty), "9ebf88e1dfc49b7fc0c1f54c05cce4ce42e74650a933a77ea7b174eecc72aedf");
  StorageMap null_active;
  null_active["corvella_active_template"] = nullptr;
  EXPECT_EQ(templates_fingerprint(null_active), templates_fingerprint(empty));

  StorageMap map;
  map["corvella_templates"] = json::parse(R"([{"id":"a","name":"A","colors":[{"hex":"#111111"}]},{"id":"b","name":"B"}])");
  map["corvella_active_template"] = "a";
  // The call also records what it saw, which the next check relies on.
  EXPECT_TRUE(templates_changed(map));   // nothing recorded yet
  map["corvella_settings"] = {{"theme", "dark"}};
  EXPECT_FALSE(templates_changed(map));  // other keys do not count

  // The edits build on one another, so their order matters. After the swap, index 0 is palette
  // "b", which has no colours: the third edit creates its list. The last needs the 5 set before
  // it; json's == holds 5 and 5.0 equal, the fingerprint does not.
  std::vector<std::function<void(StorageMap&)>> changes = {
      [](StorageMap& m) { std::swap(m["corvella_templates"][0], m["corvella_templates"][1]); },
      [](StorageMap& m) { m["corvella_templates"][0]["name"] = "A2"; },
      [](StorageMap& m) { m["corvella_templates"][0]["colors"][0]["hex"] = "#111112"; },
      [](StorageMap& m) { m["corvella_active_template"] = "b"; },
      [](StorageMap& m) { m["corvella_templates"][1]["n"] = 5; },
      [](StorageMap& m) { m["corvella_templates"][1]["n"] = 5.0; },  // only the number kind differs
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i](map);
    EXPECT_TRUE(templates_changed(map)) << i;
    EXPECT_FALSE(templates_changed(map)) << i;
  }
}

}  // namespace
}  // namespace corvella
