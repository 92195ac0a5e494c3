// The sync folder's files: exact bytes of what is written, and what a reading of the
// templates folder takes, skips and sets aside.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "storage/content_hash.h"
#include "json/json_writer.h"
#include "storage/diagnostics.h"
#include "sync/sync_folder.h"
#include "sync_sim/support.h"

namespace corvella {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

const char* kId = "0E0B1E50-7C1A-4A8E-9D3B-2F4C5A6B7C8D";
const char* kId2 = "1A2B3C4D-0000-4000-8000-00000000000B";

SyncableTemplate starter() {
  SyncableTemplate t;
  t.id = kId;
  t.name = "Starter";
  t.colors = {SyncableColor{"#FFA69E", "1F0C", true, false, "Peach", false, ""},
              SyncableColor{"#B8F2E6", "B7E2", false, true, "Mint", true, "Cool"}};
  t.content_hash = template_content_hash(t.name, t.colors);
  t.created_at = 1734567890123.0;
  t.created_by = "DEV-A";
  t.last_modified = 1734567890500.0;
  t.modified_by = "DEV-B";
  t.revision = 3;
  return t;
}

TEST(SyncFiles, PaletteFileGoldenBytes) {
  TempDir root;
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  SyncableTemplate t = starter();
  ASSERT_TRUE(write_cloud_template(root.path(), t));
  const std::string expected = std::string(R"({
  "colors": [
    {
      "dividerBefore": false,
      "dividerLabel": "",
      "hex": "#FFA69E",
      "id": "1F0C",
      "isAutoNamed": true,
      "isLocked": false,
      "name": "Peach"
    },
    {
      "dividerBefore": true,
      "dividerLabel": "Cool",
      "hex": "#B8F2E6",
      "id": "B7E2",
      "isAutoNamed": false,
      "isLocked": true,
      "name": "Mint"
    }
  ],
  "contentHash": ")") + t.content_hash + R"(",
  "createdAt": 1734567890123.0,
  "createdBy": "DEV-A",
  "deleted": false,
  "id": "0E0B1E50-7C1A-4A8E-9D3B-2F4C5A6B7C8D",
  "isLocked": false,
  "lastModified": 1734567890500.0,
  "modifiedBy": "DEV-B",
  "name": "Starter",
  "revision": 3
})";
  EXPECT_EQ(read_text(templates_folder_path(root.path()) / (std::string(kId) + ".json")), expected);
  EXPECT_EQ(t.content_hash, sha256_hex("Starter|1F0C:Peach:#FFA69E:true:false|B7E2:Mint:#B8F2E6:false:true|d:Cool"));

  // A tombstone carries deletedAt and deletedBy between deleted and id.
  t.deleted = true;
  t.deleted_at = 1734567899000.0;
  t.deleted_by = "DEV-C";
  t.colors.clear();
  ASSERT_TRUE(write_cloud_template(root.path(), t));
  std::string tomb = read_text(templates_folder_path(root.path()) / (std::string(kId) + ".json"));
  EXPECT_NE(tomb.find("\"colors\": [],\n"), std::string::npos);
  EXPECT_NE(tomb.find("  \"deleted\": true,\n  \"deletedAt\": 1734567899000.0,\n  \"deletedBy\": \"DEV-C\",\n  \"id\""),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(templates_folder_path(root.path()) / (std::string(kId) + ".json.tmp")));

  t.id = "not-a-uuid";
  Status bad = write_cloud_template(root.path(), t);
  EXPECT_EQ(bad.error(), "Invalid template ID (not a valid UUID): not-a-uuid");
  EXPECT_FALSE(std::filesystem::exists(templates_folder_path(root.path()) / "not-a-uuid.json"));
}

TEST(SyncFiles, ManifestGoldenBytes) {
  TempDir root;
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  SyncManifest m;
  m.last_synced_at = 1734567890123.0;
  m.devices["DEV-A"] = DeviceInfo{std::string("6.3.0"), 1734567890123.0, "desk", "linux"};
  m.devices["DEV-B"] = DeviceInfo{std::nullopt, 5.0, "laptop", "windows"};
  ASSERT_TRUE(write_json_atomic(manifest_path(root.path()), sync_manifest_to_json(m)));
  EXPECT_EQ(read_text(manifest_path(root.path())), R"({
  "devices": {
    "DEV-A": {
      "appVersion": "6.3.0",
      "lastSeen": 1734567890123.0,
      "name": "desk",
      "platform": "linux"
    },
    "DEV-B": {
      "lastSeen": 5.0,
      "name": "laptop",
      "platform": "windows"
    }
  },
  "lastSyncedAt": 1734567890123.0,
  "schemaVersion": 2,
  "version": "1.0"
})");
  EXPECT_EQ(load_manifest(root.path()), m);
}

TEST(SyncFiles, ManifestProblemsGiveNoneWithTheirWarning) {
  std::vector<LogRecord> records;
  set_log_sink([&](const LogRecord& r) { records.push_back(r); });
  struct Case {
    std::string content;
    const char* warning;
  } cases[] = {
      {std::string(kMaxSyncFileBytes + 1, ' '), "Ignoring oversized manifest "},
      {"{\"version\": \"\xFF\"}", "Ignoring unreadable manifest "},
      {R"({"devices":{},"lastSyncedAt":1,"schemaVersion":2.0,"version":"1.0"})", "Ignoring corrupt manifest "},
  };
  for (const Case& c : cases) {
    TempDir root;
    write_text(manifest_path(root.path()), c.content);
    records.clear();
    EXPECT_FALSE(load_manifest(root.path()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text.rfind(c.warning, 0), 0u) << records[0].text;
  }
  TempDir empty;
  records.clear();
  EXPECT_FALSE(load_manifest(empty.path()));
  EXPECT_TRUE(records.empty());
  set_log_sink({});
}

TEST(SyncFiles, ReadingTheTemplatesFolder) {
  TempDir root;
  std::filesystem::path dir = templates_folder_path(root.path());
  ASSERT_TRUE(ensure_sync_folder(root.path()));
  SyncableTemplate t = starter();
  std::string good = *write_json_pretty(syncable_template_to_json(t));
  std::string lower = "0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d";
  // Ignored silently: other extensions, upper-case .JSON, temporary files, folders.
  write_text(dir / "notes.txt", "x");
  write_text(dir / (std::string(kId2) + ".JSON"), good);
  write_text(dir / (std::string(kId2) + ".json.tmp"), good);
  std::filesystem::create_directories(dir / "sub.d");
  // Set aside as strays: a cloud client's copy and a file whose inner id is not its name.
  write_text(dir / (std::string(kId) + " (1).json"), good);
  SyncableTemplate other = t;
  other.id = kId2;
  write_text(dir / "2B2B3C4D-0000-4000-8000-00000000000C.json", *write_json_pretty(syncable_template_to_json(other)));
  // Skipped: oversized and corrupt UUID-named files.
  write_text(dir / "3C3B3C4D-0000-4000-8000-00000000000D.json", std::string(kMaxSyncFileBytes + 1, ' '));
  write_text(dir / "4d4b3c4d-0000-4000-8000-00000000000e.json", "{\"id\":");
  // Read: a lower-case name and inner id, which come out upper case.
  SyncableTemplate lower_t = t;
  lower_t.id = lower;
  write_text(dir / (lower + ".json"), *write_json_pretty(syncable_template_to_json(lower_t)));

  Result<CloudTemplates> read = read_cloud_templates(root.path());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->records->size(), 1u);
  EXPECT_EQ(read->records->begin()->second.id, kId);
  EXPECT_EQ(read->skipped_ids,
            (std::set<std::string>{"3C3B3C4D-0000-4000-8000-00000000000D", "4D4B3C4D-0000-4000-8000-00000000000E"}));
  ASSERT_EQ(read->strays.size(), 2u);
  EXPECT_EQ(read->strays[0].file_name, std::string(kId) + " (1).json");
  EXPECT_TRUE(read->strays[0].record);
  EXPECT_EQ(read->strays[0].content, good);
  EXPECT_EQ(read->strays[1].file_name, "2B2B3C4D-0000-4000-8000-00000000000C.json");

  // A second file for the same id, its name differing only in letter case, is set aside too.
  write_text(dir / (std::string(kId) + ".json"), good);
  read = read_cloud_templates(root.path());
  ASSERT_EQ(read->records->size(), 1u);
  ASSERT_EQ(read->strays.size(), 3u);
  EXPECT_EQ(read->strays[1].file_name, lower + ".json");  // listings are taken in byte order

  // A file of exactly the limit is read (as far as its size goes: here it is corrupt).
  write_text(dir / "5E5B3C4D-0000-4000-8000-00000000000F.json", std::string(kMaxSyncFileBytes, ' '));
  read = read_cloud_templates(root.path());
  EXPECT_TRUE(read->skipped_ids.count("5E5B3C4D-0000-4000-8000-00000000000F"));

  EXPECT_EQ(list_non_uuid_files(root.path()), std::vector<std::string>{std::string(kId) + " (1).json"});
  TempDir none;
  Result<CloudTemplates> empty = read_cloud_templates(none.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->records->empty());
}

// A reading starts from the last one: files that look as they did are not read again, and
// the records are changed in place. Whatever changed in the folder, it must give what a reading
// of every file gives, and it never changes records a caller still holds.
TEST(SyncFiles, AReadingFromTheLastGivesWhatAFullReadingGives) {
  auto id_of = [](int i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-00000000000%d", 0xA0A0A0A0 + i, i);
    return std::string(id);
  };
  auto palette = [&](int i, const std::string& name) {
    SyncableTemplate t = starter();
    t.id = id_of(i);
    t.name = name;
    t.content_hash = template_content_hash(t.name, t.colors);
    return t;
  };
  auto put = [](const std::filesystem::path& root, const std::string& file, const SyncableTemplate& t) {
    write_text(templates_folder_path(root) / file, *write_json_pretty(syncable_template_to_json(t)));
  };
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
    bool records_change;
    std::uintmax_t budget = kMaxScanBytes;
  };
  const Case cases[] = {
      {"nothing", [](const std::filesystem::path&) {}, false},
      {"one palette edited", [&](const std::filesystem::path& r) { put(r, id_of(1) + ".json", palette(1, "Edited \xC3\xA9")); }, true},
      {"one file removed", [&](const std::filesystem::path& r) { std::filesystem::remove(templates_folder_path(r) / (id_of(2) + ".json")); }, true},
      {"a palette now under a lower-case name",
       [&](const std::filesystem::path& r) {
         std::filesystem::remove(templates_folder_path(r) / (id_of(2) + ".json"));
         put(r, lower(id_of(2)) + ".json", palette(2, "Lower"));
       },
       true},
      {"a second file for an id, in other letters", [&](const std::filesystem::path& r) { put(r, lower(id_of(3)) + ".json", palette(3, "Twin")); }, false},
      {"a file made unreadable", [&](const std::filesystem::path& r) { write_text(templates_folder_path(r) / (id_of(1) + ".json"), "{\"id\":"); }, true},
      {"a tombstone in place of a palette",
       [&](const std::filesystem::path& r) {
         SyncableTemplate t = palette(3, "Gone");
         t.deleted = true;
         t.deleted_at = 5.0;
         put(r, id_of(3) + ".json", t);
       },
       true},
      {"a cloud client's copy", [&](const std::filesystem::path& r) { put(r, id_of(1) + " (1).json", palette(1, "Copy")); }, false},
      {"a new palette", [&](const std::filesystem::path& r) { put(r, id_of(6) + ".json", palette(6, "New")); }, true},
      {"a palette past the budget", [&](const std::filesystem::path& r) { put(r, id_of(0) + ".json", palette(0, std::string(90, 'x'))); }, true,
       2900},
  };
  // Each case runs twice: on files read before they settled (each is read again, and the same
  // bytes give the same records), and on files left to settle, whose looks the readings trust.
  for (const bool settle : {false, true}) {
    SCOPED_TRACE(settle ? "settled files" : "files not settled");
    std::vector<std::unique_ptr<TempDir>> roots;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      roots.push_back(std::make_unique<TempDir>());
      ASSERT_TRUE(ensure_sync_folder(roots.back()->path()));
      for (int p = 0; p < 5; ++p) put(roots.back()->path(), id_of(p) + ".json", palette(p, "Palette " + std::to_string(p)));
      put(roots.back()->path(), "notes.json", palette(4, "Stray"));
    }
    if (settle) std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& test = cases[i];
      SCOPED_TRACE(test.what);
      const std::filesystem::path root = roots[i]->path();
      Result<CloudTemplates> before = read_cloud_templates(root, test.budget);
      ASSERT_TRUE(before);
      const CloudRecords held = *before->records;
      test.change(root);
      Result<CloudTemplates> again = read_cloud_templates(root, test.budget);
      forget_folder_readings();
      Result<CloudTemplates> full = read_cloud_templates(root, test.budget);
      ASSERT_TRUE(again && full);
      EXPECT_EQ(*again->records, *full->records);
      EXPECT_EQ(again->skipped_ids, full->skipped_ids);
      EXPECT_EQ(again->other_case_files, full->other_case_files);
      EXPECT_EQ(again->deferred, full->deferred);
      if (test.budget != kMaxScanBytes) {
        EXPECT_GT(full->deferred, 0u);
      }
      ASSERT_EQ(again->strays.size(), full->strays.size());
      for (std::size_t s = 0; s < full->strays.size(); ++s) {
        EXPECT_EQ(again->strays[s].file_name, full->strays[s].file_name);
        EXPECT_EQ(again->strays[s].content, full->strays[s].content);
        EXPECT_EQ(again->strays[s].record, full->strays[s].record);
      }
      EXPECT_EQ(*before->records, held);  // what a caller holds stays as it was read
      EXPECT_EQ(again->records_version != before->records_version, test.records_change);
    }
  }
}

TEST(SyncFiles, UnlistableFolderAndFailedWrites) {
  TempDir root;
  write_text(sync_folder_path(root.path()) / "templates", "a file, not a folder");
  Result<CloudTemplates> read = read_cloud_templates(root.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().rfind("Read templates dir: ", 0), 0u);

  TempDir ok;
  ASSERT_TRUE(ensure_sync_folder(ok.path()));
  SyncFaults faults;
  faults.write_error = [](const std::filesystem::path&) { return std::optional<std::string>("No space left on device"); };
  Status s = write_cloud_template(ok.path(), starter(), &faults);
  EXPECT_EQ(s.error(), "Write error: No space left on device");
  EXPECT_FALSE(std::filesystem::exists(templates_folder_path(ok.path()) / (std::string(kId) + ".json")));

  // A temporary file left by a failed rename is ignored by readers.
  write_text(templates_folder_path(ok.path()) / (std::string(kId) + ".json.tmp"), "half");
  read = read_cloud_templates(ok.path());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->records->empty());
  EXPECT_TRUE(read->skipped_ids.empty());

  write_text(root / "blocked", "x");
  EXPECT_EQ(ensure_sync_folder(root / "blocked").error().rfind("Failed to create sync folder: ", 0), 0u);
}

}  // namespace
}  // namespace corvella
