// Reading the store's text once with simdjson: the same verdicts as the strict reader, each
// value kept in the stored layout, stored bytes written back unchanged, and the fingerprint
// taken from the stored text equal to the one taken from the values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/simd_document.h"
#include "json/simd_reader.h"
#include "storage/content_hash.h"
#include "storage/packed_text.h"
#include "storage/store_document.h"
#include "storage/store_file.h"
#include "mutated_text.h"

namespace corvella {
namespace {

using json = nlohmann::json;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Numbers the strict reader turns into floats out of range (integers beyond 64 bits, floats
// beyond the doubles); the store's reader refuses them, and this system never writes them.
bool has_out_of_range_number(const json& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>()) || std::fabs(v.get<double>()) >= 9.2e18;
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (has_out_of_range_number(item)) return true;
    }
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> sorted(const std::vector<DuplicateKey>& d) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& k : d) out.emplace_back(k.object_path, k.key);
  std::sort(out.begin(), out.end());
  return out;
}

// Against the strict reader: the same verdict for objects, each member's text the pretty
// writer's text for its value one level deep, the same repeated keys.
void expect_like_strict_reader(const std::string& text) {
  const auto mine = read_object_texts(text);
  // Read in place from padded memory: the same verdict, members and texts, whether the values
  // are found in the text itself or written out.
  const std::string padded = text + std::string(kJsonTextPadding, '\0');
  const auto in_place = read_object_texts(std::string_view(padded).substr(0, text.size()), true);
  ASSERT_EQ(in_place.ok(), mine.ok()) << testing::PrintToString(text);
  if (mine.ok()) {
    const std::string_view held = in_place->in_place ? std::string_view(text) : std::string_view(in_place->text);
    ASSERT_EQ(in_place->members.size(), mine->members.size());
    for (std::size_t i = 0; i < mine->members.size(); ++i) {
      EXPECT_EQ(in_place->members[i].key, mine->members[i].key);
      EXPECT_EQ(held.substr(in_place->members[i].offset, in_place->members[i].size), mine->value_text(mine->members[i]))
          << testing::PrintToString(text);
    }
    EXPECT_EQ(sorted(in_place->duplicates), sorted(mine->duplicates));
  }
  const auto strict = parse_json_strict(text);
  if (strict.ok() && has_out_of_range_number(strict.value().value)) return;
  const bool strict_ok = strict.ok() && strict.value().value.is_object();
  ASSERT_EQ(mine.ok(), strict_ok) << testing::PrintToString(text) << (mine.ok() ? "" : mine.error());
  if (!strict_ok) return;
  const json& object = strict.value().value;
  ASSERT_EQ(mine.value().members.size(), object.size()) << testing::PrintToString(text);
  for (const MemberText& m : mine.value().members) {
    std::string expected;
    ASSERT_TRUE(object.contains(m.key));
    if (!append_json_pretty(expected, object.at(m.key), 1)) continue;  // invalid UTF-8 cannot get here
    EXPECT_EQ(mine.value().value_text(m), expected) << testing::PrintToString(text);
  }
  EXPECT_EQ(sorted(mine.value().duplicates), sorted(strict.value().duplicates)) << testing::PrintToString(text);
}

TEST(StoreText, AcceptsAndRefusesLikeTheStrictReader) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{\"a\":1}", true},
      {" \t\r\n{\"a\":1} \t\r\n", true},
      {"\xEF\xBB\xBF{\"a\":1}", false},    // byte-order mark
      {"{\"a\":\"\xC3\x28\"}", false},     // invalid UTF-8 in a text
      {"{\"a\":1}\xFF", false},            // invalid byte after the value
      {"{\"a\":1} x", false},              // trailing text
      {"{\"a\":1}{\"b\":2}", false},       // two values
      {"{\"a\":1,}", false},               // trailing comma
      {"{\"a\":1}\f", false},              // form feed is not whitespace
      {"", false},
      {"[1]", false},                      // not an object
      {"{\"a\":\"tab\there\"}", false},    // raw control character in a text
      {"{\"a\":" + nested(126) + "}", true},
      {"{\"a\":" + nested(127) + "}", false},  // nesting 128 deep
      {"{\"a\":" + std::string(126, '[') + "1" + std::string(126, ']') + "}", true},  // a value at the deepest level
      {"{\"a\":" + std::string(126, '[') + "{}" + std::string(126, ']') + "}", false},
      {"{\"a\":18446744073709551615}", true},
      {"{\"a\":18446744073709551616}", false},  // beyond 64 bits
      {"{\"a\":1e999}", false},                 // beyond the doubles
  };
  for (const auto& c : cases) EXPECT_EQ(read_object_texts(c.text).ok(), c.ok) << c.text.substr(0, 40);
}

// A store text with every kind of value, escapes, non-ASCII text and a repeated key.
const std::string kSeedStore =
    "{\n  \"corvella_templates\": [\n    {\n      \"colors\": [{\"hex\": \"#FFA69E\", \"id\": \"A\\u00e9\\ud83d\\ude00\","
    " \"n\": -12, \"f\": 1.5e-3, \"t\": true, \"z\": null}],\n      \"name\": \"P \\\"1\\\"\"\n    }\n  ],\n"
    "  \"b\": {\"list\": [0, 18446744073709551615, -0.0, \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"], \"e\": {}, \"a\": []},\n"
    "  \"utf\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", \"a\": 5.0, \"a\": 1E2\n}";

// The seed with one to three bytes changed, added or taken out.
std::string mutated_store(std::mt19937& random) { return mutated_text(kSeedStore, random); }

TEST(StoreText, MutatedStoresReadLikeTheStrictReader) {
  expect_like_strict_reader(kSeedStore);
  std::mt19937 random(20261216);
  for (int round = 0; round < 20000; ++round) {
    expect_like_strict_reader(mutated_store(random));
    if (HasFatalFailure()) return;
  }
}

// A store as this system writes it is read in place: its values are found in the file's own
// text, the same texts a fresh writing gives. Anything else (another layout, keys out of
// order or repeated, bytes around it) is written out as before; the mutations of a stored
// text read like the strict reader either way.
// A long store checked run by run: a text this system wrote is found in place with the same
// spans as the reading of the whole text, whatever the run size and however many threads read
// the runs; any change to it either keeps that or leaves the verdict to the whole reading,
// never another answer.
TEST(StoreText, StoredLayoutCheckedInRuns) {
  StorageMap map;
  json palettes = json::array();
  for (int i = 0; i < 30; ++i) {
    palettes.push_back({{"colors", json::array({{{"hex", "#FFA69E"}, {"id", "A\xC3\xA9\xF0\x9F\x98\x80" + std::to_string(i)},
                                                 {"n", -12 - i}, {"f", 1.5e-3 * i}, {"t", true}, {"z", nullptr}}})},
                        {"name", "P \"" + std::to_string(i) + "\"\n\t\\/"},
                        {"e", json::object()},
                        {"a", json::array()},
                        {"u", 18446744073709551615u - i}});
  }
  map["corvella_templates"] = palettes;
  map["corvella_active_template"] = "a/b\\c";
  map["corvella_settings"] = {{"theme", "dark"}, {"nested", {{"deep", {1, 2, {{"x", -0.0}}}}}}};
  map["corvella_recent_colors"] = json::array({"#000000", "#FFFFFF"});
  map["e"] = json::object();
  map["z"] = json::array();
  map["n"] = 5.0;
  const std::string stored = storage_map_to_text(map).value();
  const auto check = [](const std::string& text, bool must_find) {
    const auto whole = read_object_texts(text);
    for (std::size_t run : {std::size_t{1}, std::size_t{40}, std::size_t{300}, std::size_t{1} << 20}) {
      const auto spans = stored_layout_spans_in_runs(text, run);
      if (must_find) {
        ASSERT_TRUE(spans.has_value()) << "run " << run;
      }
      // The runs read on several threads at once give the same answer.
      const auto on_threads = stored_layout_spans_in_runs(text, run, 3);
      ASSERT_EQ(on_threads.has_value(), spans.has_value()) << "run " << run << testing::PrintToString(text);
      if (!spans) continue;
      ASSERT_EQ(on_threads->size(), spans->size());
      for (std::size_t i = 0; i < spans->size(); ++i) {
        EXPECT_EQ((*on_threads)[i].key, (*spans)[i].key);
        EXPECT_EQ((*on_threads)[i].offset, (*spans)[i].offset);
        EXPECT_EQ((*on_threads)[i].size, (*spans)[i].size);
      }
      ASSERT_TRUE(whole.ok()) << testing::PrintToString(text);
      ASSERT_TRUE(whole->duplicates.empty());
      ASSERT_EQ(spans->size(), whole->members.size()) << testing::PrintToString(text);
      for (std::size_t i = 0; i < spans->size(); ++i) {
        EXPECT_EQ((*spans)[i].key, whole->members[i].key);
        EXPECT_EQ(std::string_view(text).substr((*spans)[i].offset, (*spans)[i].size), whole->value_text(whole->members[i]))
            << testing::PrintToString(text);
      }
    }
  };
  check(stored, true);
  std::mt19937 random(20261217);
  for (int round = 0; round < 3000; ++round) {
    check(mutated_text(stored, random), false);
    if (HasFatalFailure()) return;
  }
  // Once asked to (as the tool does), the whole reading takes the runs' answer for a long
  // store, and refuses what it refuses.
  read_long_texts_in_runs();
  map["corvella_templates"] = json::array();
  for (int i = 0; i < 3000; ++i) map["corvella_templates"].push_back({{"id", std::to_string(i)}, {"name", std::string(1000, 'x')}});
  map["corvella_templates"].push_back(palettes);
  const std::string long_store = storage_map_to_text(map).value();
  ASSERT_GT(long_store.size(), kLongStoredText);
  const auto read = read_object_texts(std::string_view(long_store), false);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->in_place);
  check(long_store, true);
  const std::size_t in_a_name = long_store.find("xxxx", long_store.size() / 2) + 2;
  for (const std::string& damaged : {long_store.substr(0, long_store.size() - 1),
                                     std::string(long_store).replace(in_a_name, 1, "\xFF"),
                                     std::string(long_store).replace(in_a_name, 1, "\n"),
                                     std::string(long_store).replace(in_a_name, 1, "\"")}) {
    EXPECT_FALSE(read_object_texts(std::string_view(damaged), false).ok());
  }
  // Valid but not the layout (a blank after it): read whole, not in place.
  const auto spaced = read_object_texts(std::string_view(long_store + " "), false);
  ASSERT_TRUE(spaced.ok());
  EXPECT_FALSE(spaced->in_place);
}

TEST(StoreText, StoredLayoutReadInPlace) {
  StorageMap map;
  map["corvella_templates"] = json::parse(R"([{"colors":[{"hex":"#FFA69E","id":"A\u00e9\ud83d\ude00","n":-12,
      "f":1.5e-3,"t":true,"z":null}],"name":"P \"1\"","e":{},"a":[],"u":18446744073709551615}])");
  map["corvella_active_template"] = "a/b\\c";
  map["corvella_settings"] = {{"theme", "dark"}, {"nested", {{"deep", {1, 2, {{"x", -0.0}}}}}}};
  map["z"] = json::array();
  const std::string stored = storage_map_to_text(map).value();
  const auto in_place_of = [](const std::string& text) {
    const std::string padded = text + std::string(kJsonTextPadding, '\0');
    const auto read = read_object_texts(std::string_view(padded).substr(0, text.size()), true);
    return read.ok() && read->in_place;
  };
  EXPECT_TRUE(in_place_of(stored));
  const std::string differing[] = {
      stored + "\n",
      " " + stored,
      R"({"a":1})",
      "{\n  \"b\": 1,\n  \"a\": 2\n}",
      "{\n  \"a\": 1,\n  \"a\": 1\n}",
      "{\r\n  \"a\": 1\r\n}",
      "{\n  \"a\": [1,2]\n}",
      "{\n  \"a\": \"\\u0041\"\n}",
  };
  for (const std::string& text : differing) {
    EXPECT_FALSE(in_place_of(text)) << text;
    expect_like_strict_reader(text);
  }
  expect_like_strict_reader(stored);
  std::mt19937 random(20261217);
  for (int round = 0; round < 5000; ++round) {
    expect_like_strict_reader(mutated_text(stored, random));
    if (HasFatalFailure()) return;
  }
}

// The store's text given as pieces (the tool's save) is byte for byte the text made whole.
TEST(StoreText, PiecesMakeTheSameText) {
  const StoreDocument doc = StoreDocument::from_text(R"({"a":{"x":[1,2]},"b":"t\u00e9","c":[]})").value();
  const json tree = json::parse(R"({"z":[{"k":"v"}],"e":{},"n":-1.5})");
  const std::vector<std::string_view> items = {"{\n      \"id\": \"a\"\n    }", "2"};
  const std::vector<std::string_view> no_items;
  std::vector<StorageView> views(5);
  views[1] = storage_view_of(doc);
  views[2] = storage_view_of(doc);
  views[2].insert_or_assign("b", &tree);
  views[2].insert_or_assign("corvella_templates", StoreEntryRef(&items));
  views[3].emplace("only", StoreEntryRef(&no_items));
  views[4].emplace("\u00e9", &tree);
  for (const StorageView& view : views) {
    const auto whole = make_store_text(view);
    const auto pieces = make_store_pieces(view);
    ASSERT_TRUE(whole.ok() && pieces.ok());
    std::string joined;
    for (std::string_view piece : pieces->pieces) joined += piece;
    EXPECT_EQ(joined, *whole->text);
    EXPECT_EQ(pieces->size, joined.size());
  }
}

// Chosen members written compact straight from the parse (the tool's get): the verdict of
// the store's reader, and the bytes of each member's stored text without whitespace, read
// in place from padded memory or from a copy, in one piece or in many.
TEST(StoreText, ChosenMembersWrittenCompactAsTheirStoredTexts) {
  const std::vector<std::string> keys = {"corvella_templates", "utf", "missing", "a", "b", "a"};
  const auto check = [&](const std::string& text) {
    const auto doc = read_object_texts(text);
    const bool usable = doc.ok() && !doc.value().members.empty();
    std::string expected = "{";
    if (usable) {
      std::string scratch;
      for (const std::string_view key : {"a", "b", "corvella_templates", "utf"}) {
        for (const MemberText& m : doc.value().members) {
          if (m.key != key) continue;
          if (expected.size() > 1) expected += ',';
          append_json_string(expected, key);
          expected += ':';
          expected += json_without_whitespace(doc.value().value_text(m), scratch);
        }
      }
    }
    expected += '}';
    const std::string padded = text + std::string(kJsonTextPadding, '\0');
    for (bool in_place : {false, true}) {
      // Read whole, and (for a text in the stored layout) checked run by run.
      for (std::size_t in_runs_from : {kLongTextAnsweredInRuns, std::size_t{0}}) {
        std::string got;
        const Status written = write_members_compact(std::string_view(padded).substr(0, text.size()), in_place, keys,
                                                     [&](std::string_view piece) { got += piece; }, in_runs_from);
        ASSERT_EQ(written.ok(), usable) << testing::PrintToString(text);
        EXPECT_EQ(got, usable ? expected : "") << testing::PrintToString(text);
      }
    }
  };
  check(kSeedStore);
  check("{}");
  // Large enough to be written in many pieces.
  json palettes = json::array();
  for (int p = 0; p < 400; ++p) palettes.push_back({{"name", "Palette " + std::to_string(p)}, {"colors", json::array({"#A0B1C2", 1.25})}});
  check(write_json_pretty(json{{"corvella_templates", palettes}, {"utf", "\xC3\xA9"}}).value());
  // A store of megabytes (the parser's buffers then lie in memory of the read's own), whole,
  // with a byte made invalid UTF-8 far in, and cut short.
  json large = json::array();
  for (int p = 0; p < 1200; ++p) {
    json colors = json::array();
    for (int c = 0; c < 20; ++c) {
      colors.push_back({{"hex", "#0A1B2C"}, {"id", "c-" + std::to_string(p) + "-" + std::to_string(c)},
                        {"isLocked", c % 3 == 0}, {"name", "Colour \"" + std::to_string(c) + "\" caf\xC3\xA9"}});
    }
    large.push_back({{"colors", colors}, {"createdAt", 1734567890123.0 + p}, {"name", "Palette " + std::to_string(p)}});
  }
  std::string large_text = write_json_pretty(json{{"corvella_templates", large}, {"a", 1}, {"utf", "x"}}).value();
  ASSERT_GT(large_text.size(), std::size_t{3} << 20);
  check(large_text);
  std::string broken = large_text;
  broken[broken.size() * 3 / 4] = '\xFF';
  check(broken);
  check(large_text.substr(0, large_text.size() - 2));
  // Damage the runs' cuts look at: a list or item that closes early, a line break in a name.
  for (const std::string_view mark : {"\n    },\n", "\n      ],\n", "caf"}) {
    std::string damaged = large_text;
    const std::size_t at = damaged.find(mark, damaged.size() / 2);
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at + 1, 1, mark == "caf" ? "\n" : "");
    check(damaged);
  }
  check(std::string(large_text).replace(large_text.find("\n  ]"), 4, "\n  }"));
  std::mt19937 random(20261217);
  for (int round = 0; round < 5000; ++round) {
    check(mutated_store(random));
    if (HasFatalFailure()) return;
  }
}

TEST(StoreText, ValuesBecomeTreesWithTheirKinds) {
  const auto v = read_json_tree("[0, 42, -1, 42.0, 1e2, 18446744073709551615, -0.0, {\"b\":1,\"a\":2,\"b\":3}]").value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_EQ(v[5].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(v[6].is_number_float() && std::signbit(v[6].get<double>()));
  EXPECT_EQ(v[7], (json{{"a", 2}, {"b", 3}}));
}

// The comparison of a value as read with a tree decides whether a palette sent again is kept
// as stored: it must agree with the value's own tree, down to number kinds and repeated keys.
TEST(StoreText, ValuesAsReadCompareWithTreesAsTheirTreesWould) {
  struct Case {
    const char* text;
    json tree;
    bool same;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":"x"})", json{{"a", 1u}, {"b", "x"}}, true},
      {R"({"b":"x","a":1})", json{{"a", 1u}, {"b", "x"}}, true},
      {R"({"a":1,"b":"y"})", json{{"a", 1u}, {"b", "x"}}, false},
      {R"({"a":1})", json{{"a", 1u}, {"b", "x"}}, false},
      {R"({"a":1,"b":"x","c":null})", json{{"a", 1u}, {"b", "x"}}, false},
      {R"({"a":1,"a":2})", json{{"a", 2u}}, true},
      {R"({"a":1,"a":2})", json{{"a", 1u}}, false},
      {R"({"hex":"#abc","hex":"#abc"})", json{{"hex", "#abc"}, {"name", "x"}}, false},
      {R"({"b":1,"a":2,"b":3})", json{{"a", 2u}, {"b", 3u}}, true},
      {"1", json(1u), true},
      {"1", json(1.0), false},
      {"1.0", json(1u), false},
      {"-1", json(-1), true},
      {"-0.0", json(0.0), false},
      {"-0.0", json(-0.0), true},
      {"18446744073709551615", json(18446744073709551615ull), true},
      {"[1,[2,{}]]", json::array({1u, json::array({2u, json::object()})}), true},
      {"[1,[2,{}]]", json::array({1u, json::array({2u, json::array()})}), false},
      {"[]", json::array(), true},
      {"[]", json::object(), false},
      {R"("é")", json("é"), true},
      {"true", json(true), true},
      {"null", json(false), false},
  };
  SimdDocumentReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = reader.read(c.text);
    ASSERT_TRUE(read);
    EXPECT_EQ(same_as_tree(read.value(), c.tree), c.same);
    EXPECT_TRUE(same_as_tree(read.value(), tree_of(read.value())));
  }
  // Objects of more than a few members, in and out of order.
  json wide = json::object();
  std::string in_order = "{", reversed = "{";
  for (int i = 0; i < 40; ++i) {
    const std::string key = "k" + std::to_string(100 + i), back = "k" + std::to_string(139 - i);
    wide[key] = static_cast<unsigned>(i);
    in_order += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
    reversed += (i ? ",\"" : "\"") + back + "\":" + std::to_string(39 - i);
  }
  EXPECT_TRUE(same_as_tree(reader.read(in_order + "}").value(), wide));
  EXPECT_TRUE(same_as_tree(reader.read(reversed + "}").value(), wide));
  EXPECT_FALSE(same_as_tree(reader.read(reversed + ",\"k100\":7}").value(), wide));
}

// A store as this system writes it, with texts, numbers of every kind and nesting.
StorageMap sample_store() {
  StorageMap map;
  map[kKeyTemplates] = json::array({
      {{"colors", json::array({{{"hex", "#FFA69E"}, {"id", "1f0c"}, {"name", "Peach \"ü\" \x01\t"}}})},
       {"createdAt", 1734567890123.0},
       {"id", "p1"},
       {"name", "Starter 😀"},
       {"revision", 3}},
      {{"colors", json::array()}, {"id", "p2"}, {"name", ""}, {"deletedAt", nullptr}, {"x", -0.0}},
  });
  map[kKeyActiveTemplate] = "p1";
  map[kKeySettings] = {{"theme", "system"}, {"nested", {{"deep", {1, 2.5, -7, 1e16, 1.5e-7}}}}, {"empty", json::object()}};
  map[kKeyLastModified] = 1734567890999.0;
  map[kKeyBarVisible] = true;
  return map;
}

TEST(StoreText, ParserRoomOfATextOfMegabytesIsHandedBack) {
  // A parser's room (structural indexes, tape, strings) is many times its largest text.
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  big += "]";
  simdjson::dom::parser parser;
  ASSERT_TRUE(parse_checked(big, parser, false));
  ASSERT_GE(parser.doc.capacity(), big.size());
  ASSERT_TRUE(fit_parser_room(parser, 16));
  EXPECT_LT(parser.capacity(), std::size_t{1} << 20);
  EXPECT_LT(parser.doc.capacity(), std::size_t{1} << 20);
  auto small = parse_checked("[1,2]", parser, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(tree_of(small.value()), json::parse("[1,2]"));

  // The store's reader keeps nothing of a long text's parse: what it and later reads give stays right.
  const std::string store = "{\"a\":" + big + ",\"b\":true}";
  auto texts = read_object_texts(store);
  ASSERT_TRUE(texts);
  ASSERT_EQ(texts->members.size(), 2u);
  EXPECT_EQ(texts->members[1].key, "b");
  auto tree = read_json_tree(big);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->size(), 200000u);
  EXPECT_EQ(read_json_tree("{\"c\":[3]}").value(), json({{"c", {3}}}));
}

TEST(StoreText, StoredBytesComeBackUnchanged) {
  const std::string stored = storage_map_to_text(sample_store()).value();
  const StoreDocument doc = StoreDocument::from_text(stored).value();
  EXPECT_EQ(storage_view_to_text(storage_view_of(doc)).value(), stored);
  EXPECT_EQ(storage_map_to_text(doc.to_map()).value(), stored);
  EXPECT_EQ(doc.value(kKeySettings), sample_store()[kKeySettings]);

  // Text in another layout is written in the stored layout, as writing its values would.
  const std::string other =
      "{\"corvella_settings\":{\"theme\":\"\\u0073ystem\",\"a\":1E2,\"a\":[ 1 ,2 ]},\n"
      " \"corvella_bar_visible\" : false, \"corvella_active_template\":\"p\\/1\"}";
  const StoreDocument other_doc = StoreDocument::from_text(other).value();
  const StorageMap other_map(parse_json(other).value().get<json::object_t>());
  EXPECT_EQ(storage_view_to_text(storage_view_of(other_doc)).value(), storage_map_to_text(other_map).value());
}

TEST(StoreText, FingerprintFromStoredTextEqualsTheValues) {
  const StorageMap map = sample_store();
  const StoreDocument doc = StoreDocument::from_text(storage_map_to_text(map).value()).value();
  EXPECT_EQ(templates_fingerprint(doc), templates_fingerprint(map));
  StorageMap without = map;
  without.erase(kKeyActiveTemplate);
  const StoreDocument doc_without = StoreDocument::from_text(storage_map_to_text(without).value()).value();
  EXPECT_EQ(templates_fingerprint(doc_without), templates_fingerprint(without));
  EXPECT_NE(templates_fingerprint(doc_without), templates_fingerprint(doc));
  // Palettes of megabytes, whose stored text is taken without its whitespace piece by piece,
  // with spaces and line breaks inside names.
  StorageMap big = map;
  json palettes = json::array();
  for (int p = 0; p < 400; ++p) {
    json colours = json::array();
    for (int c = 0; c < 40; ++c) colours.push_back({{"hex", "#A0B0C0"}, {"id", std::to_string(p * 40 + c)}, {"name", "Sea  blue\n " + std::to_string(c)}});
    palettes.push_back({{"colors", colours}, {"id", "p" + std::to_string(p)}, {"name", "Palette " + std::to_string(p)}});
  }
  big[kKeyTemplates] = palettes;
  const std::string big_text = storage_map_to_text(big).value();
  ASSERT_GT(big_text.size(), 1000000u);
  EXPECT_EQ(templates_fingerprint(StoreDocument::from_text(big_text).value()), templates_fingerprint(big));
}

// A packed text unpacks to itself, with the padding asked for; a packed text cut short, with a
// byte changed, or with anything after it never unpacks.
TEST(StoreText, PackedTextsUnpackWholeOrNotAtAll) {
  std::string text = "{\"corvella_templates\": [";
  for (int i = 0; i < 2000; ++i) text += "{\"hex\": \"#" + std::to_string(100000 + i) + "\", \"name\": \"Colour\"},";
  text += "{}]}";
  for (const std::string& original : {std::string(), text}) {
    const std::optional<std::string> packed = pack_text(original);
    ASSERT_TRUE(packed.has_value());
    const std::optional<std::string> back = unpack_text(*packed, kJsonTextPadding);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, original);
    EXPECT_GE(back->capacity() - back->size(), kJsonTextPadding);
  }
  const std::string packed = pack_text(text).value();
  EXPECT_LT(packed.size(), text.size() / 4);
  std::string changed = packed;
  changed[changed.size() / 2] ^= 0x10;
  for (const std::string& bad : {packed.substr(0, packed.size() - 1), changed, packed + "x", std::string("not packed")}) {
    EXPECT_FALSE(unpack_text(bad).has_value());
  }
}

}  // namespace
}  // namespace corvella
