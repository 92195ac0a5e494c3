// The records' JSON forms: writers, object and array readers, defaults and refusals.
#include <gtest/gtest.h>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "storage/records.h"

namespace corvella {
namespace {

using json = nlohmann::json;

// Checks how the stored records are read from JSON and written back, mostly by comparing exact
// text. Many readers take an object as well as an array in declaration order, and the tests pin
// down defaults, refusals and error wording for both. Readers that take text also report where
// reading stopped, while those given a parsed value return the bare error. One valid template text
// serves both the refusal and the round-trip tests; the other records use small values of their
// own.
std::string text_of(const json& v) { return write_json_compact(v).value(); }

// Leaves out isLocked, deletedAt and deletedBy, which an object may lack, and carries an unknown
// key that the reader must ignore. createdAt is an integer on purpose: it has to be read as a
// floating-point number.
const char* kTemplateText = R"({
  "colors": [{"hex": "#FFA69E", "id": "1f0c", "isAutoNamed": true, "name": "Peach"}],
  "contentHash": "abc", "createdAt": 1734567890123, "createdBy": "DEV-A", "deleted": false,
  "id": "P1", "lastModified": 1734567890999.5, "modifiedBy": "DEV-B", "name": "Starter",
  "revision": 3, "unknown": {"anything": [1, 2]}
})";

TEST(Records, ColorDefaultsAndWriterKeys) {
  // No field of a colour is required, so an empty object reads as a default colour. The writer
  // still puts out all seven keys, in alphabetical order.
  auto c = syncable_color_from_json(json::object());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value(), SyncableColor{});
  EXPECT_EQ(text_of(syncable_color_to_json(c.value())),
            R"({"dividerBefore":false,"dividerLabel":"","hex":"","id":"","isAutoNamed":false,"isLocked":false,"name":""})");

  // An array is read by position, hex first and id second; the places missing at the end take
  // their defaults.
  auto arr = syncable_color_from_json(json::array({"#112233", "c1"}));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr.value().hex, "#112233");
  EXPECT_EQ(arr.value().id, "c1");
  EXPECT_FALSE(arr.value().is_locked);

  // Seven elements fill every field. An eighth is refused, as a case in the next test shows.
  auto seven = syncable_color_from_json(json::array({"#1", "i", true, true, "n", true, "G"}));
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(seven.value(), (SyncableColor{"#1", "i", true, true, "n", true, "G"}));
}

TEST(Records, ReaderRefusals) {
  struct Case {
    std::string text;  // a template unless it starts with '!' (then a colour list)
    std::string error;
  };
  // Holds eight of the ten required fields. Each object case adds colors and revision itself, so
  // that the fault it plants is the one reported.
  const std::string base =
      R"("contentHash":"h","createdAt":1.0,"createdBy":"d","deleted":false,"id":"i","lastModified":2.0,"modifiedBy":"m","name":"n")";
  // With both colors and revision missing, colors is named, being first in declaration order.
  // 9223372036854775808 is one above the largest i64: a wrong value, whereas 2.0 is a wrong type
  // although it is whole. The array of eight elements reports length 9 because isLocked, the ninth
  // place, falls back to its default; reading fails only at lastModified, the tenth.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct SyncableTemplate"},
      {"\"x\"", "invalid type: string \"x\", expected struct SyncableTemplate"},
      {"{" + base + R"(,"colors":[]})", "missing field `revision`"},
      {"{" + base + "}", "missing field `colors`"},
      {"{" + base + R"(,"colors":[],"revision":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {"{" + base + R"(,"colors":[],"revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + base + R"(,"colors":[{"hex":"#1","dividerLabel":null}],"revision":1})",
       "invalid type: null, expected a string"},
      {"{" + base + R"(,"colors":[{"isLocked":1}],"revision":1})", "invalid type: integer `1`, expected a boolean"},
      {"{" + base + R"(,"colors":[null],"revision":1})", "invalid type: null, expected struct SyncableColor"},
      {"{" + base + R"(,"colors":{},"revision":1})", "invalid type: map, expected a sequence"},
      {"{" + base + R"(,"name":"again","colors":[],"revision":1})", "duplicate field `name`"},
      {"{" + base + R"(,"colors":[{"hex":"a","hex":"b"}],"revision":1})", "duplicate field `hex`"},
      {R"([[],"h",1.0,"d",false,null,null,"i",false,2.0,"m","n"])",
       "invalid length 12, expected struct SyncableTemplate with 13 elements"},
      {R"([[],"h",1.0,"d",false,null,null,"i"])",
       "invalid length 9, expected struct SyncableTemplate with 13 elements"},
      {R"([[],"h",1.0,"d",false,null,null,"i",false,2.0,"m","n",1,0])",
       "invalid length 14, expected fewer elements in array"},
      {"!" + std::string(R"([["#1","i",false,false,"n",false,"",7]])"), "invalid length 8, expected fewer elements in array"},
      {"!" + std::string(R"({"a":1})"), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    // The mark only selects the reader and is cut off before the text is parsed.
    if (c.text[0] == '!') {
      auto r = syncable_colors_from_json_text(c.text.substr(1));
      ASSERT_FALSE(r.ok()) << c.text;
      // Cuts the position off the message. Without one, find returns npos and substr keeps the
      // whole text, so the comparison works either way.
      EXPECT_EQ(r.error().substr(0, r.error().find(" at line ")), c.error);
      continue;
    }
    auto r = syncable_template_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Read from text, the error also says where reading stopped.
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line ")), c.error) << c.text;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    // The same value read as a parsed value gives the bare error.
    if (c.error.rfind("duplicate", 0) == 0) continue;  // a parsed value keeps the last key
    auto from_value = syncable_template_from_value(json::parse(c.text));
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error(), c.error);
  }
  // Trailing text and a leading byte-order mark are refused by the reader itself.
  EXPECT_FALSE(syncable_template_from_json(std::string(kTemplateText) + " {}").ok());
  EXPECT_FALSE(syncable_template_from_json("\xEF\xBB\xBF" + std::string(kTemplateText)).ok());
}

TEST(Records, TextErrorsSayWhereReadingStopped) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column counts from 1 and points just past the offending value: in the first case the 5
  // stands in column 13 and 14 is reported. A missing or duplicate field is reported past the
  // closing brace of its object. The duplicate name also wins over the wrong type of the first
  // one, the integer 1.
  const Case cases[] = {
      {"{\n  \"colors\": [\n    {\"hex\": 5}\n  ]\n}", "invalid type: integer `5`, expected a string at line 3 column 14"},
      {"{\n  \"colors\": []\n}", "missing field `contentHash` at line 3 column 2"},
      {"{\"name\": 1,\n \"name\": true}", "duplicate field `name` at line 2 column 15"},
      {"[\n[],\n1]", "invalid type: integer `1`, expected a string at line 3 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(syncable_template_from_json(c.text).error(), c.error);
  // The same rule holds deep inside a manifest: "x" fills columns 32 to 34, so the error says 35.
  EXPECT_EQ(sync_manifest_from_json("{\"devices\": {\"A\": {\"lastSeen\": \"x\"}}}").error(),
            "invalid type: string \"x\", expected f64 at line 1 column 35");
}

TEST(Records, TemplateObjectAndArrayFormsRoundTrip) {
  auto t = syncable_template_from_json(kTemplateText);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_FALSE(t.value().is_locked);
  EXPECT_FALSE(t.value().deleted_at.has_value());
  EXPECT_EQ(t.value().revision, 3);
  // The exact text shows three things at once: the unknown key is gone, defaults such as isLocked
  // are written out, and createdAt gains a .0 because it is held as a floating-point number. The
  // absent deletion fields do not appear.
  const std::string written = write_json_pretty(syncable_template_to_json(t.value())).value();
  EXPECT_EQ(written,
            "{\n  \"colors\": [\n    {\n      \"dividerBefore\": false,\n      \"dividerLabel\": \"\",\n"
            "      \"hex\": \"#FFA69E\",\n      \"id\": \"1f0c\",\n      \"isAutoNamed\": true,\n"
            "      \"isLocked\": false,\n      \"name\": \"Peach\"\n    }\n  ],\n"
            "  \"contentHash\": \"abc\",\n  \"createdAt\": 1734567890123.0,\n  \"createdBy\": \"DEV-A\",\n"
            "  \"deleted\": false,\n  \"id\": \"P1\",\n  \"isLocked\": false,\n"
            "  \"lastModified\": 1734567890999.5,\n  \"modifiedBy\": \"DEV-B\",\n  \"name\": \"Starter\",\n"
            "  \"revision\": 3\n}");

  // The thirteen-element array in declaration order reads like the object.
  const json arr = json::parse(R"([[{"hex":"#FFA69E","id":"1f0c","isAutoNamed":true,"name":"Peach"}],
      "abc",1734567890123,"DEV-A",false,null,null,"P1",false,1734567890999.5,"DEV-B","Starter",3])");
  // Places in an array cannot be skipped, so the absent deletedAt and deletedBy stand as null in
  // the sixth and seventh.
  auto from_array = syncable_template_from_value(arr);
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(from_array.value(), t.value());

  // A deletion marker carries both optional fields; null means absent and is not written.
  SyncableTemplate marker = t.value();
  marker.deleted = true;
  marker.deleted_at = 5.0;
  marker.deleted_by = "DEV-C";
  const json mj = syncable_template_to_json(marker);
  EXPECT_EQ(mj["deletedAt"].dump(), "5.0");
  EXPECT_EQ(syncable_template_from_value(mj).value(), marker);
  json nulls = mj;
  // One field becomes null and the other key disappears, so both ways of being absent are read in
  // one go.
  nulls["deletedAt"] = nullptr;
  nulls.erase("deletedBy");
  auto absent = syncable_template_from_value(nulls);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().deleted_at || absent.value().deleted_by);
  EXPECT_FALSE(syncable_template_to_json(absent.value()).contains("deletedAt"));
}

TEST(Records, SyncConfigForms) {
  // folderPath may be missing when read, yet it is written as null, unlike a template's deletion
  // fields, which are left out.
  const json without_folder = {{"deviceId", "D"}, {"deviceName", "N"}, {"isEnabled", true}};
  auto c = sync_config_from_json(without_folder);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c.value().folder_path);
  EXPECT_EQ(text_of(sync_config_to_json(c.value())),
            R"({"deviceId":"D","deviceName":"N","folderPath":null,"isEnabled":true})");
  EXPECT_EQ(sync_config_to_text(SyncConfig{"D", "N", "/f", false}),
            R"({"deviceId":"D","deviceName":"N","folderPath":"/f","isEnabled":false})");
  EXPECT_TRUE(sync_config_from_json(json::array({"D", "N", nullptr, false})).ok());
  // The array form needs all four places even though folderPath is optional; only a null can stand
  // for it.
  EXPECT_EQ(sync_config_from_json(json::array({"D", "N", nullptr})).error(),
            "invalid length 3, expected struct SyncConfig with 4 elements");
  EXPECT_FALSE(sync_config_from_json(json::array({"D", "N", nullptr, false, 1})).ok());
  EXPECT_EQ(sync_config_from_json({{"deviceId", "D"}, {"deviceName", "N"}}).error(), "missing field `isEnabled`");
  // A folderPath of the wrong type is an error and is not taken as absent.
  EXPECT_FALSE(sync_config_from_json({{"deviceId", "D"}, {"deviceName", "N"}, {"isEnabled", false}, {"folderPath", 3}}).ok());
}

TEST(Records, ShadowManifestAndDevices) {
  EXPECT_EQ(shadow_state_from_json(json::array({"h", 2, 3})).value(), (ShadowState{"h", 2, 3.0}));
  // Entry A is valid, but the fractional revision in B refuses the whole map; no partial result
  // comes back.
  auto shadows = shadow_map_from_json(json::parse(R"({"A":{"contentHash":"h","revision":1,"syncedAt":1},
                                                     "B":{"contentHash":"h","revision":1.5,"syncedAt":1}})"));
  EXPECT_FALSE(shadows.ok());
  EXPECT_EQ(text_of(shadow_state_to_json({"h", 4, 7.0})), R"({"contentHash":"h","revision":4,"syncedAt":7.0})");

  // The device id X appears twice. Ids are map keys and not record fields, so the later entry
  // replaces the earlier one where a repeated field would be refused.
  const std::string devices = R"("devices":{"X":{"lastSeen":1,"name":"one","platform":"linux"},
                                              "X":{"appVersion":null,"lastSeen":2,"name":"two","platform":"linux"}})";
  auto m = sync_manifest_from_json("{" + devices + R"(,"lastSyncedAt":5,"schemaVersion":2147483647,"version":"1.0"})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m.value().devices.at("X").name, "two");
  // A null appVersion reads as absent and is then left out of the written manifest.
  EXPECT_FALSE(m.value().devices.at("X").app_version);
  EXPECT_EQ(text_of(sync_manifest_to_json(m.value())),
            R"({"devices":{"X":{"lastSeen":2.0,"name":"two","platform":"linux"}},"lastSyncedAt":5.0,"schemaVersion":2147483647,"version":"1.0"})");

  struct Case {
    std::string tail;
    std::string error;
  };
  // 2147483647, accepted above, is the largest i32, so 2147483648 is the first value refused for
  // its size. The devices part in front is valid in each case, which leaves the tail as the only
  // cause.
  const Case refused[] = {
      {R"("lastSyncedAt":5,"schemaVersion":2.0,"version":"1.0")", "invalid type: floating point `2.0`, expected i32"},
      {R"("lastSyncedAt":5,"schemaVersion":2147483648,"version":"1.0")",
       "invalid value: integer `2147483648`, expected i32"},
      {R"("lastSyncedAt":5,"schemaVersion":2)", "missing field `version`"},
  };
  for (const auto& c : refused) {
    auto r = sync_manifest_from_json("{" + devices + "," + c.tail + "}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().substr(0, r.error().find(" at line ")), c.error);
  }
  EXPECT_EQ(device_info_from_json(json::array({"6.3.0", 1, "n"})).error(),
            "invalid length 3, expected struct DeviceInfo with 4 elements");
}

TEST(Records, RegionRectAndCommandArguments) {
  EXPECT_EQ(region_rect_from_json(json::array({1, -2.5, 0, 4})).value(), (RegionRect{1, -2.5, 0, 4}));
  // No place of a rectangle has a default, in the array or the object form.
  EXPECT_EQ(region_rect_from_json(json::array({1, 2, 3})).error(),
            "invalid length 3, expected struct RegionRect with 4 elements");
  EXPECT_EQ(region_rect_from_json({{"x", 1}, {"y", 2}, {"width", 3}}).error(), "missing field `height`");
  EXPECT_EQ(region_rect_from_json({{"x", 1}, {"y", 2}, {"width", "3"}, {"height", 4}}).error(),
            "invalid type: string \"3\", expected f64");

  const json rect = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"extra", true}};
  // The extra key inside the rectangle is ignored, and the integers are read as floating-point
  // numbers.
  EXPECT_EQ(read_rect_arg({{"rect", rect}}, "window_cover").value(), (RegionRect{1, 2, 3, 4}));
  // A missing key and a null get different errors here: the first never reaches the rectangle
  // reader, the second carries that reader's message after the command's name.
  EXPECT_EQ(read_rect_arg(json::object(), "window_cover").error(), "command window_cover missing required key rect");
  EXPECT_EQ(read_rect_arg({{"rect", nullptr}}, "window_cover").error(),
            "invalid args `rect` for command `window_cover`: invalid type: null, expected struct RegionRect");
  // For this command the rectangle is optional: a missing key and a null both succeed with no
  // value, so check ok() before has_value(). Anything else that is not a rectangle, such as 5, is
  // still an error.
  EXPECT_FALSE(read_region_rect_arg(json::object(), "window_set_region").value().has_value());
  EXPECT_FALSE(read_region_rect_arg({{"rect", nullptr}}, "window_set_region").value().has_value());
  EXPECT_TRUE(read_region_rect_arg({{"rect", rect}}, "window_set_region").value().has_value());
  EXPECT_FALSE(read_region_rect_arg({{"rect", 5}}, "window_set_region").ok());
}

TEST(Records, SyncStatusText) {
  // A status that has only a name still writes all six keys, with null for the unset ones, and the
  // quotes in the name must come out escaped.
  SyncStatus s;
  s.device_name = "PC \"1\"";
  EXPECT_EQ(sync_status_to_json(s),
            R"({"deviceName":"PC \"1\"","errorMessage":null,"folderPath":null,"isEnabled":false,"lastSyncTime":null,"status":"disabled"})");
  s.is_enabled = true;
  s.status = kSyncStatusError;
  s.error_message = "boom";
  s.folder_path = "/f";
  s.last_sync_time = 1734567890123.0;
  EXPECT_EQ(sync_status_to_json(s),
            R"({"deviceName":"PC \"1\"","errorMessage":"boom","folderPath":"/f","isEnabled":true,"lastSyncTime":1734567890123.0,"status":"error"})");
  // JSON has no infinity, so the time is written as null and the text stays parseable.
  s.last_sync_time = std::numeric_limits<double>::infinity();
  EXPECT_NE(sync_status_to_json(s).find("\"lastSyncTime\":null"), std::string::npos);
}

}  // namespace
}  // namespace corvella
