// The host's core in-process: palette checks, the merge, the content hash, the reader's
// handling of refused lengths, and the long-running loop's quiet period on a test clock.
#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "bin/corvella_host/framing.h"
#include "json/json_reader.h"
#include "bin/corvella_host/host_loop.h"
#include "bin/corvella_host/palette_merge.h"
#include "bin/corvella_host/requests.h"
#include "platform/process_probe.h"
#include "storage/palette_ids.h"
#include "storage/store_limits.h"
#include "host_test_support.h"

namespace corvella {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Drives the host's parts directly, without starting its program: hand-built JSON goes through the
// palette checks, and incoming palettes are merged into an in-memory StorageMap whose resulting
// entries are compared. Framing, the process table and the store's file events are tested on small
// inputs of their own. The loop tests use a store file in a sandbox, collect replies in a string
// sink and read the time from a variable, so quiet periods and lock waits pass without sleeping.
// The channel test at the end is the one that runs a second thread and waits in real time.
json message_with_colors(json colors, json name = "P") {
  return json{{"templates", {{{"id", "p"}, {"name", name}, {"colors", colors}}}}};
}

TEST(HostChecks, ColoursAndNames) {
  std::string hundred, hundred_one;
  for (int i = 0; i < 100; ++i) hundred += "\xC3\xA9";  // é: 100 characters, 200 bytes
  // 101 characters in 201 bytes. The 100-character name already takes 200 bytes, so a limit
  // counted in bytes would refuse both and the first would fail its case.
  hundred_one = hundred + "e";
  struct Case {
    const char* label;
    json message;
    bool passes;
  };
  // nlohmann json turns a brace list made up of pairs that start with a string into an object, and
  // other lists into arrays; {{{"hex", "#abc"}}} is therefore a list holding one colour. Several
  // ill-typed shapes pass on purpose of the table: a numeric palette name, colors that are not a
  // list, and palettes that are not objects. A colour inside a real list has to be an object with
  // a valid hex.
  const std::vector<Case> cases = {
      {"#abc", message_with_colors({{{"hex", "#abc"}}}), true},
      {"ABC", message_with_colors({{{"hex", "ABC"}}}), true},
      {"#A1b2C3", message_with_colors({{{"hex", "#A1b2C3"}}}), true},
      {"empty hex", message_with_colors({{{"hex", ""}}}), false},
      {"lone #", message_with_colors({{{"hex", "#"}}}), false},
      {"four digits", message_with_colors({{{"hex", "#abcd"}}}), false},
      {"eight digits", message_with_colors({{{"hex", "#AABBCCDD"}}}), false},
      {"not hexadecimal", message_with_colors({{{"hex", "#ggg"}}}), false},
      {"trailing blank", message_with_colors({{{"hex", "abc "}}}), false},
      {"two #", message_with_colors({{{"hex", "##abc"}}}), false},
      {"number", message_with_colors({{{"hex", 123}}}), false},
      {"missing hex", message_with_colors({{{"name", "x"}}}), false},
      {"colour not an object", message_with_colors({"#abc"}), false},
      {"colour name of 100 two-byte characters", message_with_colors({{{"hex", "#abc"}, {"name", hundred}}}), true},
      {"colour name of 101 characters", message_with_colors({{{"hex", "#abc"}, {"name", hundred_one}}}), false},
      {"palette name of 101 characters", message_with_colors(json::array(), hundred_one), false},
      {"palette name a number", message_with_colors(json::array(), 5), true},
      {"colors not an array", json{{"templates", {{{"colors", "x"}}}}}, true},
      {"palette not an object", json{{"templates", {7, "x", nullptr}}}, true},
      {"templates missing", json::object(), false},
      {"message not an object", json::array(), false},
      {"200 colours", message_with_colors(json(std::vector<json>(200, json{{"hex", "#abc"}}))), true},
      {"201 colours", message_with_colors(json(std::vector<json>(201, json{{"hex", "#abc"}}))), false},
      {"500 palettes", json{{"templates", std::vector<json>(500, json::object())}}, true},
      {"501 palettes", json{{"templates", std::vector<json>(501, json::object())}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(palettes_pass_checks(c.message), c.passes);
  }
}

// A refused message says which check failed, in words the extension can show.
TEST(HostChecks, ARefusalSaysWhy) {
  const std::string long_name(101, 'n');
  // The first two rows share one phrase: a templates value of the wrong type is reported like a
  // missing one. Each row breaks a single rule, so the expected phrase does not depend on the
  // order in which the checks run.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"templates", json::object()}}, "the message holds no list of palettes"},
      {json{{"type", "syncRequest"}}, "the message holds no list of palettes"},
      {json{{"templates", std::vector<json>(501, json::object())}}, "one save can hold at most 500 palettes"},
      {message_with_colors(json::array(), long_name), "a name is longer than 100 characters"},
      {message_with_colors({{{"hex", "#abc"}, {"name", long_name}}}), "a name is longer than 100 characters"},
      {message_with_colors(json(std::vector<json>(201, json{{"hex", "#abc"}}))), "a palette holds more than 200 colours"},
      {message_with_colors({{{"hex", "#ggg"}}}), "a colour is not a hex colour such as #1A2B3C"},
      {message_with_colors({"#abc"}), "a colour is not a colour record"},
  };
  for (const auto& [message, why] : cases) {
    SCOPED_TRACE(why);
    Result<IncomingPalettes> checked = checked_palettes(message, 1.0);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), why);
  }
}

TEST(HostChecks, StampAndActiveId) {
  // The last argument is the fallback stamp. Here the message carries the integer 42, which wins
  // over 9.0 and comes out as a floating-point number.
  auto integer = checked_palettes({{"templates", json::array()}, {"lastModified", 42}, {"activeTemplateId", "a"}}, 9.0);
  ASSERT_TRUE(integer);
  EXPECT_EQ(integer->last_modified, 42.0);
  EXPECT_EQ(integer->active_template_id, "a");
  // The text "42" is not converted: a stamp of the wrong type falls back to 9.0, and an id of the
  // wrong type becomes the empty string. Neither makes the message fail.
  auto missing = checked_palettes({{"templates", json::array()}, {"lastModified", "42"}, {"activeTemplateId", 3}}, 9.0);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->last_modified, 9.0);
  EXPECT_EQ(missing->active_template_id, "");
}

// Runs one merge on a map made from the given pieces and returns the whole map. A null sync_config
// leaves that key out altogether, which is the state of a store that has no sync settings. The
// stamp is fixed at 77.0, so times set by the merge can be recognised in the results.
StorageMap merged(json stored, json incoming, json sync_config = nullptr, std::string active = "act") {
  StorageMap map;
  map[kKeyTemplates] = std::move(stored);
  // An unrelated key, there so that a test can see that the merge leaves the rest of the store
  // alone.
  map[kKeySettings] = {{"keep", true}};
  if (!sync_config.is_null()) map[kKeySyncConfig] = std::move(sync_config);
  // Counts the fresh ids handed out, which makes them predictable: the first is NEW-1, the second
  // NEW-2. The lambda refers to this local, and the merge has finished before the function
  // returns.
  int made = 0;
  merge_templates(map, incoming_palettes(incoming, std::move(active), 77.0),
                  [&made] { return "NEW-" + std::to_string(++made); });
  return map;
}

TEST(HostMerge, RevisionCounts) {
  struct Case {
    json stored;
    std::int64_t expected;
  };
  // An integer goes up by one, so 7 gives 8 and -3 gives -2. The float 7.0, the text "7" and an
  // unsigned value one above the signed 64-bit maximum do not count as a revision, and the result
  // starts at 1. The signed maximum stays where it is, since adding one would overflow.
  const std::vector<Case> cases = {
      {7, 8},
      {7.0, 1},
      {"7", 1},
      {nullptr, 1},
      {-3, -2},
      {json(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1), 1},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    json stored = {{"id", "a"}, {"name", "Old"}};
    // A null in the table means that the stored palette has no revision key at all, not that it
    // holds a JSON null.
    if (!c.stored.is_null()) stored["revision"] = c.stored;
    auto map = merged(json::array({stored}), json::array({{{"id", "a"}, {"name", "New"}}}));
    const json& out = map[kKeyTemplates][0];
    EXPECT_EQ(out["revision"].get<std::int64_t>(), c.expected);
    // get converts a floating-point number silently, so the comparison above would also accept
    // 8.0; the stored type needs a test of its own.
    EXPECT_TRUE(out["revision"].is_number_integer());
  }
}

TEST(HostMerge, DeviceIdOfTheChange) {
  // A device id that is text is taken as it stands, even when empty. The fixed name chrome-host
  // steps in when the config is absent, is not an object, or holds an id that is not text.
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "chrome-host"},
      {json{{"deviceId", ""}}, ""},
      {json{{"deviceId", "D1"}}, "D1"},
      {json{{"deviceId", 5}}, "chrome-host"},
      {json::array({"D1"}), "chrome-host"},
  };
  for (const auto& [config, expected] : cases) {
    SCOPED_TRACE(config.dump());
    // Palette a is stored and so gets updated, while b is new; one merge thus shows the device id
    // both as modifiedBy and as createdBy.
    auto map = merged(json::array({{{"id", "a"}}}), json::array({{{"id", "a"}}, {{"id", "b"}}}), config);
    EXPECT_EQ(map[kKeyTemplates][0]["modifiedBy"], expected);
    EXPECT_EQ(map[kKeyTemplates][1]["createdBy"], expected);
  }
}

TEST(HostMerge, UpdatesByExactIdAppendsNewOnesAndRemovesNothing) {
  // A mix of entries the merge has to live with: a palette nobody mentions, a tombstone, a plain
  // match, an entry that is not an object and a palette without an id. Their positions matter,
  // because the checks below expect stored entries to keep their order and new ones to follow.
  json stored = json::array({
      {{"id", "ABC"}, {"name", "Upper"}, {"createdAt", 1.0}, {"extra", "kept"}},
      {{"id", "dead"}, {"name", "Tomb"}, {"deleted", true}, {"deletedBy", "X"}},
      {{"id", "same"}, {"name", "S"}},
      "not an object",
      {{"name", "no id"}},
  });
  json incoming = json::array({
      {{"id", "new"}, {"name", "lower"}},
      {{"id", "dead"}, {"name", "Back"}, {"colors", {{{"hex", "#fff"}}}}, {"isLocked", "yes"}},
      {{"id", "same"}, {"name", "first"}},
      {{"name", "no id"}},
  });
  auto map = merged(stored, incoming);
  const json& out = map[kKeyTemplates];
  // Five stored entries plus the one new palette. The sent palette without an id adds nothing
  // here, since no palette in the store or the message carries an explicit empty id.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], stored[0]);  // not mentioned: untouched
  EXPECT_EQ(out[1]["name"], "Back");  // a matched tombstone takes the contents and stays deleted
  EXPECT_EQ(out[1]["deleted"], true);
  EXPECT_EQ(out[1]["deletedBy"], "X");
  // The message sent the text "yes"; a lock flag that is not a boolean is stored as false.
  EXPECT_EQ(out[1]["isLocked"], false);
  EXPECT_EQ(out[1]["colors"], json::parse(R"([{"hex":"#fff"}])"));
  EXPECT_EQ(out[2]["name"], "first");
  EXPECT_EQ(out[3], "not an object");
  EXPECT_EQ(out[4], json({{"name", "no id"}}));
  const json& added = out[5];
  // The complete record of an appended palette. The times are the 77.0 that merged passes in, the
  // revision starts at 1, and the missing colors become an empty list that also goes into the
  // hash.
  EXPECT_EQ(added, json::parse(R"({"colors":[],"contentHash":")" + host_content_hash("lower", json::array()) +
                               R"(","createdAt":77.0,"createdBy":"chrome-host","deleted":false,"deletedAt":null,)"
                               R"("deletedBy":null,"id":"new","isLocked":false,"lastModified":77.0,)"
                               R"("modifiedBy":"chrome-host","name":"lower","revision":1})"));
  // nlohmann json treats 77 and 77.0 as equal, so the comparison above cannot tell an integer from
  // a float. The kind of number matters because it is written out differently, as 77 or 77.0.
  EXPECT_TRUE(added["createdAt"].is_number_float());
  EXPECT_EQ(map[kKeyActiveTemplate], "act");
  EXPECT_TRUE(map[kKeyLastModified].is_number_float());
  EXPECT_EQ(map[kKeySettings], json({{"keep", true}}));
}

// Ids equal once upper-cased name one palette for the sync engine: a later palette under a taken
// id is kept under a fresh one, never dropped and never stored as a twin.
TEST(HostMerge, ALaterPaletteUnderATakenIdGetsAFreshOne) {
  struct Case {
    const char* label;
    json stored;
    json incoming;
    std::string active;
    std::vector<std::pair<std::string, std::string>> expected;  // id, name of every stored palette
    std::string expected_active;
  };
  // In the first row the exact match ABC takes the stored palette although abc was sent before it;
  // abc then gets NEW-1, and the active id abc moves along to NEW-1. In the second row the first
  // palette keeps twin, the other two become NEW-1 and NEW-2, and the active id stays with the
  // first. A palette without an id counts as having the empty one when another in the message
  // names it explicitly.
  const std::vector<Case> cases = {
      {"case twin of a stored id sent beside that id",
       json::array({{{"id", "ABC"}, {"name", "Upper"}}}),
       json::array({{{"id", "abc"}, {"name", "lower"}}, {{"id", "ABC"}, {"name", "Upper, edited"}}}), "abc",
       {{"ABC", "Upper, edited"}, {"NEW-1", "lower"}}, "NEW-1"},
      {"two sent under one new id", json::array(),
       json::array({{{"id", "twin"}, {"name", "T1"}}, {{"id", "TWIN"}, {"name", "T2"}}, {{"id", "twin"}, {"name", "T3"}}}),
       "twin", {{"twin", "T1"}, {"NEW-1", "T2"}, {"NEW-2", "T3"}}, "twin"},
      {"two sent under one stored id", json::array({{{"id", "same"}, {"name", "S"}}}),
       json::array({{{"id", "same"}, {"name", "first"}}, {{"id", "same"}, {"name", "second"}}}), "same",
       {{"same", "first"}, {"NEW-1", "second"}}, "same"},
      {"two with the empty id", json::array(), json::array({{{"name", "x"}}, {{"id", ""}, {"name", "y"}}}), "",
       {{"", "x"}, {"NEW-1", "y"}}, ""},
      {"a stored twin is left as it is", json::array({{{"id", "k"}, {"name", "a"}}, {{"id", "K"}, {"name", "b"}}}),
       json::array({{{"id", "K"}, {"name", "B"}}}), "K", {{"k", "a"}, {"K", "B"}}, "K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto map = merged(c.stored, c.incoming, nullptr, c.active);
    std::vector<std::pair<std::string, std::string>> got;
    // Reads the list in stored order, so the comparison also catches a palette that ended up in
    // the wrong place.
    for (const json& entry : map[kKeyTemplates]) got.emplace_back(entry["id"], entry["name"]);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(map[kKeyActiveTemplate], c.expected_active);
  }
  // Without a maker of its own the fresh id is a random upper-case UUID.
  StorageMap map;
  // The map has no templates key yet, so this also merges into a store that holds nothing. The ids
  // a and A differ in letter case alone, which forces a fresh id for the second palette.
  merge_templates(map, incoming_palettes(json::array({{{"id", "a"}}, {{"id", "A"}}}), "", 1.0));
  const std::string fresh = map[kKeyTemplates][1]["id"];
  // 36 characters are the 32 hexadecimal digits of a UUID and its four hyphens.
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(fresh, upper_case(fresh));
}

// The sync engine upper-cases the store's ids while the extension keeps the page's lower-case
// ones: a sent id matches a stored one letter case aside, and the stored palette keeps its id.
TEST(HostMerge, IdsMatchAsTheSyncEngineMatchesThem) {
  struct Case {
    const char* label;
    json stored;
    json incoming;
    std::string active;
    std::vector<std::pair<std::string, std::string>> expected;  // id, name of every stored palette
    std::string expected_active;
  };
  // An exact match goes before one that differs in letter case, and one sent palette updates one
  // stored entry: xY changes XY and leaves xy alone. The active id is rewritten to the stored
  // spelling, ab-1 to AB-1, unless it already names a stored palette exactly. In the second row ab
  // therefore stays ab, although the sent Ab was merged into AB.
  const std::vector<Case> cases = {
      {"lower-case id against an upper-cased store", json::array({{{"id", "AB-1"}, {"name", "Old"}}, {{"id", "CD-2"}, {"name", "Other"}}}),
       json::array({{{"id", "ab-1"}, {"name", "Edited"}}}), "ab-1", {{"AB-1", "Edited"}, {"CD-2", "Other"}}, "AB-1"},
      {"the active id names another palette exactly", json::array({{{"id", "AB"}, {"name", "Old"}}, {{"id", "ab"}, {"name", "Twin"}}}),
       json::array({{{"id", "Ab"}, {"name", "Edited"}}}), "ab", {{"AB", "Edited"}, {"ab", "Twin"}}, "ab"},
      {"an exact match is taken before a case twin", json::array({{{"id", "k"}, {"name", "a"}}, {{"id", "K"}, {"name", "b"}}}),
       json::array({{{"id", "k"}, {"name", "A"}}}), "k", {{"k", "A"}, {"K", "b"}}, "k"},
      {"one sent palette updates one stored case twin", json::array({{{"id", "XY"}, {"name", "a"}}, {{"id", "xy"}, {"name", "b"}}}),
       json::array({{{"id", "xY"}, {"name", "B"}}}), "", {{"XY", "B"}, {"xy", "b"}}, ""},
      {"two sent case twins of one stored id", json::array({{{"id", "Q"}, {"name", "stored"}}}),
       json::array({{{"id", "q"}, {"name", "first"}}, {{"id", "q"}, {"name", "second"}}}), "q",
       {{"Q", "first"}, {"NEW-1", "second"}}, "Q"},
      {"a tombstone matched letter case aside stays deleted", json::array({{{"id", "DEAD"}, {"name", "Tomb"}, {"deleted", true}}}),
       json::array({{{"id", "dead"}, {"name", "Back"}}}), "", {{"DEAD", "Back"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto map = merged(c.stored, c.incoming, nullptr, c.active);
    std::vector<std::pair<std::string, std::string>> got;
    for (const json& entry : map[kKeyTemplates]) got.emplace_back(entry["id"], entry["name"]);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(map[kKeyActiveTemplate], c.expected_active);
  }
  // The palette updated letter case aside is updated, not made again.
  auto map = merged(json::array({{{"id", "AB"}, {"name", "Old"}, {"revision", 4}, {"createdAt", 3.0}, {"createdBy", "D"}}}),
                    json::array({{{"id", "ab"}, {"name", "New"}}}));
  const json& palette = map[kKeyTemplates][0];
  // Had the palette been made again, the revision would be 1 and the creation fields would carry
  // the stamp 77.0 and chrome-host.
  EXPECT_EQ(palette["revision"], 5);
  EXPECT_EQ(palette["createdAt"], 3.0);
  EXPECT_EQ(palette["createdBy"], "D");
  // The hash follows the new contents: the new name, and an empty list because the sent palette
  // had no colors.
  EXPECT_EQ(palette["contentHash"], host_content_hash("New", json::array()));
}

TEST(HostMerge, PalettesWithoutIdAppendedOnlyBesideAnEmptyId) {
  // With no empty id in the store or the message, a palette that lacks an id is left out without
  // an error.
  auto lone = merged(json::array(), json::array({{{"name", "x"}}}));
  EXPECT_TRUE(lone[kKeyTemplates].empty());
  // The stored palette with the empty id ends up with y's name, and the one without an id adds no
  // second entry.
  auto beside_stored = merged(json::array({{{"id", ""}}}), json::array({{{"name", "x"}}, {{"id", ""}, {"name", "y"}}}));
  ASSERT_EQ(beside_stored[kKeyTemplates].size(), 1u);
  EXPECT_EQ(beside_stored[kKeyTemplates][0]["name"], "y");
}

// The store's limits refuse growth past them, never an edit of a store already past them.
TEST(HostStoreLimits, RefuseOnlyGrowthPastTheLimits) {
  json full = json::array();
  // Exactly as many live palettes as the limit allows, with the ids "0", "1" and so on.
  for (std::size_t i = 0; i < kMaxStoredPalettes; ++i) full.push_back({{"id", std::to_string(i)}});
  json over = full;
  over.push_back({{"id", "one more"}});
  json with_tombstone = over;
  // One entry more than the limit in length, but exactly at it once the tombstone is left out of
  // the count.
  with_tombstone[0]["deleted"] = true;
  const std::string palettes_text = "you have reached the limit of 10,000 palettes";
  const std::string bytes_text = "the palettes would take more than the store's limit of 40 MiB";
  struct Case {
    const char* label;
    // A reference, to avoid copying lists this long into the table; the lists are locals declared
    // above it and outlive it.
    const json& list;
    // The number of palettes the merge added, then the store's size in bytes before and after. The
    // sizes are passed in as plain numbers and need not fit the list, which lets a row test one
    // limit at a time.
    std::size_t appended, before, after;
    std::string error;  // empty: allowed
  };
  // Rows with sizes 100 and 200 test the count, those with nothing appended mostly the size. The
  // list that is too long passes when nothing was appended, and a store going from 10 bytes over
  // the limit to 5 over passes because it shrinks.
  const std::vector<Case> cases = {
      {"at the limit", full, 1, 100, 200, ""},
      {"one past it", over, 1, 100, 200, palettes_text},
      {"past it, nothing appended", over, 0, 100, 200, ""},
      {"a tombstone does not count", with_tombstone, 1, 100, 200, ""},
      {"the largest store", full, 0, 100, kMaxStoreBytes, ""},
      {"one byte more", full, 0, 100, kMaxStoreBytes + 1, bytes_text},
      {"past it but smaller than before", full, 0, kMaxStoreBytes + 10, kMaxStoreBytes + 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Status fits = within_store_limits(c.list, c.appended, c.before, c.after);
    EXPECT_EQ(fits.ok() ? std::string() : fits.error(), c.error);
  }
}

TEST(HostContentHash, ReadsEachColourFieldOnItsOwn) {
  // The written-out digest below pins the exact text that is hashed. A changed separator or field
  // order would slip through the later comparisons, where both sides come from the same function,
  // but not through this one.
  json sea = json::parse(R"([{"id":"a1","name":"Blue","hex":"#0000FF","isAutoNamed":false,"isLocked":true,"dividerBefore":true,"dividerLabel":""}])");
  // SHA-256 of "Sea|A1:Blue:#0000FF:false:true|d".
  EXPECT_EQ(host_content_hash("Sea", sea), "19e20417177d8bcf632fb73669ac9b108678cc7315d0065665dff25fac5b2632");
  // Ill-typed fields count as empty or false, one by one, instead of emptying the list.
  json odd = json::parse(R"([{"id":"a1","name":7,"hex":"#0000FF","isLocked":"yes"}, 5])");
  // What the odd list should amount to: the name 7 reads as empty, the lock "yes" as false, and
  // the bare 5 as a colour without fields.
  json plain = json::parse(R"([{"id":"a1","name":"","hex":"#0000FF","isLocked":false}, {}])");
  EXPECT_EQ(host_content_hash("Sea", odd), host_content_hash("Sea", plain));
  // Guards the equality above, which would also hold if both lists had been thrown away as a
  // whole.
  EXPECT_NE(host_content_hash("Sea", odd), host_content_hash("Sea", json::array()));
}

TEST(HostFramingReader, RefusedLengthLeavesTheBodyUnread) {
  // The length of 4 is given explicitly because a string made from the bare literal would end at
  // its first zero byte. The prefix announces a body of zero bytes, which is refused.
  std::string bytes = std::string("\x00\x00\x00\x00", 4) + "{}";
  MemoryReader zero(bytes);
  EXPECT_FALSE(read_message(zero));
  EXPECT_EQ(zero.remaining(), 2u);
  // Read with the lowest byte first, 01 00 40 00 is 0x400001, or 4194305: one byte more than 4
  // MiB.
  std::string over = std::string("\x01\x00\x40\x00", 4) + "{}";
  MemoryReader big(over);
  EXPECT_FALSE(read_message(big));
  // The two bytes left are the "{}" after the prefix, so the reader took the four length bytes and
  // stopped there.
  EXPECT_EQ(big.remaining(), 2u);
}

// Messages are read by the fast reader and, where it refuses, by the full one: every body
// reads as the full reader alone reads it (the same value, the same numbers, the same refusals).
TEST(HostFramingReader, ReadsEveryBodyAsTheFullReader) {
  // Chosen for places where two JSON readers tend to part: negative zero, numbers too large or too
  // small for a double, integers on both sides of the 64-bit limits, lone surrogates, bytes that
  // are not UTF-8, repeated keys, a byte order mark, text after the value, and nesting 127 and 128
  // deep.
  const std::vector<std::string> bodies = {
      "-0", "0", "-0.0", "1.0", "1e2", "0e0", "1E-2", "4.35", "5e-324", "1e-400", "1E400", "2e308",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "01", "1.", ".5", "-",
      R"("\u0000")", R"("\ud800")", R"("\ud83d\ude00")", "\"\xff\"", "\"\xc3\xa9\"", "\"\t\"",
      R"({"a":1,"a":2})", "\xEF\xBB\xBF{}", " {} ", "{}\n", "{} x", "", "[1,]", "nul",
      std::string(127, '[') + std::string(127, ']'), std::string(128, '[') + std::string(128, ']'),
      R"({"type":"setColors","templates":[{"id":"p","colors":[{"hex":"#abc","x":-0,"y":1e400}]}]})",
      R"({"type":"setColors","lastModified":1734567890123,"templates":[{"id":"p","revision":18446744073709551616}]})"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Result<json> full = parse_json(body);
    std::optional<json> read = parse_message(body);
    ASSERT_EQ(read.has_value(), full.ok());
    // Both refused the body, which is agreement too; there is no value to compare.
    if (!read) continue;
    EXPECT_EQ(*read, *full);
    // Comparing the written text catches what equality hides: -0.0 equals 0.0 as a value but is
    // not written the same.
    EXPECT_EQ(message_body(*read), message_body(*full));
    EXPECT_EQ(read->is_number_float(), full->is_number_float());
  }
}

TEST(HostFramingWriter, CompactSortedUtf8AndFloats) {
  // The keys are given out of order and the numbers include whole floats: the output has to sort
  // the keys at both levels and keep the .0 that marks a float.
  json value = {{"z", 1}, {"a", {{"y", 2.0}, {"b", "Café"}}}, {"t", 1734567890123.0}};
  std::string body = R"({"a":{"b":"Café","y":2.0},"t":1734567890123.0,"z":1})";
  EXPECT_EQ(frame_message(value), test::frame(body));
  // The body is shorter than 256 bytes, so its whole length fits in the first byte of the prefix.
  // It is counted in bytes, where é takes two.
  EXPECT_EQ(static_cast<unsigned char>(frame_message(value)[0]), body.size());
}

TEST(HostStoreEvents, OnlyTheStoreFileCounts) {
  struct Case {
    FolderChange change;
    const char* name;
    bool counts;
  };
  // A file moved into place arrives as renamed_to, so that counts like a direct write, while a
  // removal leaves nothing to read. The temporary, backup and lock files beside the store must not
  // trigger a push. An overflow carries no name and has to count, because a change of the store
  // may be among the lost events.
  const std::vector<Case> cases = {
      {FolderChange::created, "storage.json", true},
      {FolderChange::modified, "storage.json", true},
      {FolderChange::renamed_to, "storage.json", true},
      {FolderChange::removed, "storage.json", false},
      {FolderChange::modified, "storage.json.tmp", false},
      {FolderChange::modified, "storage.json.bak", false},
      {FolderChange::modified, "storage.json.lock", false},
      {FolderChange::modified, "Storage.json", false},
      {FolderChange::overflow, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_store_file_change(FolderEvent{c.change, c.name}, "storage.json"), c.counts);
  }
}

TEST(ProcessProbe, FindsTheDesktopProgramByItsExactName) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> entries;  // folder name, comm content
    bool running;
  };
  // The name is compared whole and with its letter case, after the newline that ends comm. The
  // host's own name begins with the desktop program's, so a prefix match would take the host for
  // it.
  const std::vector<Case> cases = {
      {"named corvella", {{"1", "bash\n"}, {"77", "corvella\n"}}, true},
      {"only the host", {{"5", "corvella-host\n"}}, false},
      {"other letter case", {{"5", "Corvella\n"}}, false},
      {"a longer name", {{"5", "corvellax\n"}}, false},
      {"not a process folder", {{"self", "corvella\n"}}, false},
      {"empty table", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Made inside the loop, so that every case gets its own table and no entry carries over from
    // the one before.
    test::HostSandbox box;
    fs::path root = box.root() / "table";
    fs::create_directories(root);
    for (const auto& [dir, comm] : c.entries) {
      fs::create_directories(root / dir);
      test::write_file(root / dir / "comm", comm);
    }
    EXPECT_EQ(is_process_running("corvella", root), c.running);
  }
  // A table that cannot be opened counts as not running rather than as an error.
  EXPECT_FALSE(is_process_running("corvella", "/nonexistent/table"));
  // Without a second argument the real process table is searched, where this test is sure to find
  // itself. The name is read from comm, since Linux cuts it to 15 characters there, and the last
  // character removed is the newline.
  EXPECT_TRUE(is_process_running(test::read_file("/proc/self/comm").substr(0, test::read_file("/proc/self/comm").size() - 1)));
}

// Only this user's processes count: another user's desktop program shares no store with
// this user's browser. Needs root, to give an entry another owner.
TEST(ProcessProbe, CountsOnlyThisUsersProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an entry of another user";
  test::HostSandbox box;
  fs::path root = box.root() / "table";
  fs::create_directories(root / "77");
  test::write_file(root / "77" / "comm", "corvella\n");
  // Establishes that the entry is found while this user owns it, so the refusal after the change
  // of owner can have no other cause.
  EXPECT_TRUE(is_process_running("corvella", root));
  ASSERT_EQ(::chown((root / "77").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(is_process_running("corvella", root));
}

// The body is the bare JSON text without a length prefix, since the loop receives messages that
// have already been unframed.
HostEvent request_event(const json& message) {
  HostEvent event;
  event.kind = HostEventKind::request;
  event.body = message.dump();
  return event;
}

// The long-running loop on a test clock, against an empty store folder.
class HostLoopTest : public ::testing::Test {
 protected:
  HostLoopTest() {
    context_.storage_path = box_.store();
    context_.desktop_running = [] { return true; };
    context_.now_millis = [] { return 1000.0; };
    // The context holds a pointer to the sink, so the sink has to live at least as long. out_ is
    // declared before context_ and is therefore destroyed after it.
    context_.out = &out_;
  }
  // The loops read this member through a lambda, so time moves for them when a test adds to it and
  // stands still otherwise.
  std::chrono::steady_clock::time_point now_{std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
  test::HostSandbox box_;
  StringMessageSink out_;
  HostContext context_;
};

TEST_F(HostLoopTest, PushesOnlyOutsideTheQuietPeriod) {
  using std::chrono::milliseconds;
  // The moment of construction counts as the start of the first quiet period, so now_ must not be
  // moved between this line and the first step.
  HostLoop loop(context_, [this] { return now_; });
  const json set_colors = {{"type", "setColors"}, {"templates", json::array()}};
  const json sync = {{"type", "syncRequest"}, {"lastModified", 5}, {"templates", json::array()}};
  struct Step {
    milliseconds advance;
    HostEvent event;
    std::string expect_type;  // the type of the message sent, or empty for none
  };
  const HostEvent changed{HostEventKind::file_changed, {}};
  // The advances add up: 500 and 500 make exactly one second, which is still quiet, and one
  // millisecond more ends it. After setColors the count starts again, so 500 stays silent and 500
  // + 501 = 1001 pushes. The sync request restarts it too, with 999 silent and 999 + 2 = 1001
  // pushed. getStatus and ping leave it as it was.
  const std::vector<Step> steps = {
      {milliseconds(500), changed, ""},            // within a second of the start
      {milliseconds(500), changed, ""},            // exactly one second: not yet
      {milliseconds(1), changed, "colors"},        // just past it
      {milliseconds(0), changed, "colors"},        // pushes are not coalesced
      {milliseconds(0), request_event(json{{"type", "getStatus"}}), "status"},
      {milliseconds(10), changed, "colors"},       // a status read starts no quiet period
      {milliseconds(0), request_event(json{{"type", "ping"}}), "pong"},
      {milliseconds(0), request_event(set_colors), "setColorsResult"},
      {milliseconds(500), changed, ""},            // the host's own write, echoed by the watcher
      {milliseconds(501), changed, "colors"},
      {milliseconds(0), request_event(sync), "syncResponse"},
      {milliseconds(999), changed, ""},
      {milliseconds(2), changed, "colors"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    now_ += steps[i].advance;
    // The sink collects output, so it is emptied before each step to leave just the frames of that
    // event.
    out_.out.clear();
    EXPECT_TRUE(loop.handle(steps[i].event));
    auto frames = test::split_frames(out_.out);
    if (steps[i].expect_type.empty()) {
      EXPECT_TRUE(frames.empty());
    } else {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(json::parse(frames[0])["type"], steps[i].expect_type);
    }
  }
  // A false result tells the caller to stop; the steps above all return true, with or without a
  // message sent.
  EXPECT_FALSE(loop.handle(HostEvent{HostEventKind::input_closed, {}}));
  // A request that is not one JSON value ends the loop unanswered, as the end of input does.
  out_.out.clear();
  EXPECT_FALSE(loop.handle(HostEvent{HostEventKind::request, "{} {}"}));
  EXPECT_EQ(out_.out, "");
}

TEST_F(HostLoopTest, AStoreLockThatStaysTakenGetsAClearFailureReply) {
  const std::string seeded = R"({"corvella_active_template":"p","corvella_last_modified":5.0,"corvella_templates":[{"id":"p","name":"P"}]})";
  test::write_file(box_.store(), seeded);
  // Stands in for another program that holds the store. This lock is opened apart from the ones
  // the requests open, so they conflict even within a single process.
  auto held = open_storage_lock(box_.store());
  ASSERT_TRUE(held.ok());
  // A wait of zero is enough because nothing else holds the lock yet.
  ASSERT_TRUE(acquire_storage_lock(*held, std::chrono::milliseconds(0)));
  // A test clock that each pause moves on: the whole wait passes at once.
  std::chrono::steady_clock::time_point clock{};
  std::chrono::milliseconds waited{0};
  // The first function tells the time and the second replaces the sleep. The pause has to move the
  // clock forward, or the wait would never reach its deadline.
  context_.lock_clock = LockWaitClock{[&] { return clock; }, [&](std::chrono::milliseconds d) {
                                        clock += d;
                                        waited += d;
                                      }};
  const json palettes = {{{"id", "n"}, {"name", "N"}}};
  const json busy = {{"message", storage_busy_text(kStorageLockTimeout)}, {"type", "error"}};
  // Covers a plain read, a write, and sync requests with a stamp after the stored 5.0 and before
  // it. They share one expected reply, so it must not depend on how far a request would have got.
  for (const json& request : {json{{"type", "getStatus"}}, json{{"type", "setColors"}, {"templates", palettes}},
                              json{{"type", "syncRequest"}, {"lastModified", 1e15}, {"templates", palettes}},
                              json{{"type", "syncRequest"}, {"lastModified", 1}}}) {
    SCOPED_TRACE(request.dump());
    out_.out.clear();
    waited = std::chrono::milliseconds(0);
    handle_request(context_, request);
    auto frames = test::split_frames(out_.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(json::parse(frames[0]), busy);
    // The failure may be reported only after the full wait, so a lock that is freed shortly before
    // the deadline can still be taken.
    EXPECT_GE(waited, kStorageLockTimeout);
  }
  // A change pushed while the lock stays taken sends nothing.
  HostLoop loop(context_, [this] { return now_; });
  // Moves past the loop's first quiet period; otherwise the silence below would prove nothing
  // about the lock.
  now_ += std::chrono::seconds(2);
  out_.out.clear();
  EXPECT_TRUE(loop.handle(HostEvent{HostEventKind::file_changed, {}}));
  EXPECT_EQ(out_.out, "");
  // Compared byte for byte: the refused writes must not even have rewritten the file in another
  // format.
  EXPECT_EQ(test::read_file(box_.store()), seeded);

  // The same context works again as soon as the lock is free, so a failed wait leaves nothing
  // behind that blocks later requests.
  release_storage_lock(*held);
  out_.out.clear();
  handle_request(context_, json{{"type", "getStatus"}});
  EXPECT_EQ(json::parse(test::split_frames(out_.out).at(0))["type"], "status");
}

// The browser takes bodies of up to 1 MiB; a longer one would end the connection, so an error
// that says why goes in its place. The push of a store that large is replaced the same way.
TEST_F(HostLoopTest, NoMessageLongerThanTheBrowserTakes) {
  // The two quotes count as well, so with two characters fewer the body is exactly at the limit.
  const std::string fits = "\"" + std::string(kMaxOutgoingMessage - 2, 'x') + "\"";
  send_body(context_, fits);
  EXPECT_EQ(out_.out, test::frame(fits));
  out_.out.clear();
  // A trailing blank keeps the JSON valid and makes the body one byte too long, so length is the
  // sole reason for the replacement.
  send_body(context_, fits + " ");
  const json expected = {{"message", too_large_for_browser_text(kMaxOutgoingMessage + 1)}, {"type", "error"}};
  EXPECT_EQ(out_.out, test::frame(expected.dump()));
  // One byte over the limit is shown as 1.1 MB: the size is rounded up, or the message would say
  // that 1.0 MB does not fit into 1 MB. An exact multiple stays exact, as the 3.0 below shows.
  EXPECT_NE(too_large_for_browser_text(kMaxOutgoingMessage + 1).find("they take 1.1 MB and the browser accepts at most 1 MB"),
            std::string::npos);
  EXPECT_NE(too_large_for_browser_text(3 * kMaxOutgoingMessage).find("they take 3.0 MB"), std::string::npos);

  // A store whose palettes take more than that: pushes and replies say so, and it stays as it is.
  json templates = json::array();
  // Twelve names of 100,000 characters make 1.2 million bytes, more than the 1,048,576 in 1 MiB.
  for (int i = 0; i < 12; ++i) templates.push_back({{"id", "p" + std::to_string(i)}, {"name", std::string(100000, 'n')}});
  const std::string seeded = json{{"corvella_templates", templates}}.dump();
  test::write_file(box_.store(), seeded);
  HostLoop loop(context_, [this] { return now_; });
  now_ += std::chrono::seconds(2);
  // The sync request brings no palettes of its own, so in all three cases the excess size comes
  // from the store.
  for (const HostEvent& event : {HostEvent{HostEventKind::file_changed, {}}, request_event(json{{"type", "getStatus"}}),
                                 request_event(json{{"type", "syncRequest"}, {"lastModified", -1}})}) {
    out_.out.clear();
    // The loop goes on after a reply that was too large; the error takes the place of that single
    // message.
    EXPECT_TRUE(loop.handle(event));
    auto frames = test::split_frames(out_.out);
    ASSERT_EQ(frames.size(), 1u);
    json told = json::parse(frames[0]);
    EXPECT_EQ(told["type"], "error");
    EXPECT_NE(told["message"].get<std::string>().find("too large to send to the browser"), std::string::npos);
  }
  EXPECT_EQ(test::read_file(box_.store()), seeded);
}

TEST(HostChannel, ARequestWaitsWhileTheQueueIsFull) {
  HostChannel channel(2);
  std::atomic<int> sent{0};
  // Sends from a thread of its own because send blocks once the queue has no room for another
  // request.
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      channel.send(HostEvent{HostEventKind::request, std::to_string(i)});
      // Raised after send has returned, so a request that is still waiting is not counted.
      ++sent;
    }
  });
  // Other events never wait.
  channel.send(HostEvent{HostEventKind::file_changed, {}});
  // Gives the thread up to five seconds (500 times 10 ms) to place two requests. They fit although
  // a file event was sent as well, so that event takes no room from them.
  for (int i = 0; i < 500 && sent.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Extra time in which a third send could wrongly get through; without it the check could pass
  // just because the thread had not got that far.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), 2);  // the third waits for room
  std::vector<std::string> got;
  // Taking events out makes room and lets the waiting thread go on. The file event may turn up
  // anywhere among the requests, so it is passed over by its kind.
  while (got.size() < 5) {
    HostEvent event = channel.receive();
    if (event.kind == HostEventKind::request) got.push_back(event.body);
  }
  // Joining has to come after the queue has been emptied, since the thread would otherwise stay
  // blocked in send and the join would not return.
  reader.join();
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

}  // namespace
}  // namespace corvella
