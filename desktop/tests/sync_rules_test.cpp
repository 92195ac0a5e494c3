// Tables for the sync engine's pure rules: UUID texts, user messages of failed cycles, the
// folder checks, the limits on palette files and the records it uploads.
#include <gtest/gtest.h>

#include <limits>

#include "storage/content_hash.h"
#include "sync/folder_checks.h"
#include "sync/friendly_error.h"
#include "sync/sync_folder.h"
#include "sync/upload_records.h"
#include "sync/uuid_text.h"
#include "sync_sim/support.h"

namespace corvella {
namespace {

using testing::TempDir;
using testing::write_text;

// Accepted are the hyphenated form in either case, 32 bare digits, the form in braces and the one
// after a lower-case "urn:uuid:". The refused rows each break one thing: an upper-case prefix,
// trailing text such as " (1)", a digit outside hex, a wrong separator, a missing closing brace.
TEST(SyncUuidText, AcceptsTheFourFormsOnly) {
  struct Case {
    const char* text;
    bool uuid;
  } cases[] = {
      {"0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d", true},
      {"0E0B1E50-7C1A-4A8E-9D3B-2F4C5A6B7C8D", true},
      {"0e0b1e507c1a4a8e9d3b2f4c5a6b7c8d", true},
      {"{0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d}", true},
      {"urn:uuid:0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d", true},
      {"URN:UUID:0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d", false},
      {"0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d (1)", false},
      {"0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8g", false},
      {"0e0b1e50+7c1a-4a8e-9d3b-2f4c5a6b7c8d", false},
      {"{0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d", false},
      {"not-a-uuid", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.uuid) << c.text;
  // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit. A
  // random UUID has '4' in the first and one of 8, 9, A or B in the second.
  std::string made = new_uuid_upper();
  EXPECT_TRUE(is_uuid_text(made));
  EXPECT_EQ(made[14], '4');
  EXPECT_NE(std::string("89AB").find(made[19]), std::string::npos);
  // Upper-casing must change nothing, which shows that the id was made in upper case. Records
  // carry their ids in that form, so a lower-case id here would compare as a different palette.
  EXPECT_EQ(upper_case(made), made);
  EXPECT_NE(new_uuid_upper(), made);
}

// Each raw error text must map to one of five user messages. The order of the rules matters where
// a text fits two of them: "The network path was not found" speaks of a network, yet must give the
// missing-folder message. Matching ignores case, and a text that fits no rule gets the general
// message.
TEST(SyncFriendlyError, FirstMatchingRowWins) {
  const std::string missing =
      "Sync isn't working \xE2\x80\x94 the sync folder can't be found. Make sure your cloud storage is connected and "
      "the folder is available.";
  const std::string denied = "Sync isn't working \xE2\x80\x94 Corvella doesn't have permission to access the sync folder.";
  const std::string full = "Sync isn't working \xE2\x80\x94 your disk is full. Free up some space and try again.";
  const std::string network = "Sync isn't working \xE2\x80\x94 check your internet connection.";
  const std::string general = "Sync ran into a problem. Check that your sync folder is available and try again.";
  // The expected texts are held by reference, so the strings above must be declared before the
  // table and outlive it.
  struct Case {
    const char* error;
    const std::string& expected;
  } cases[] = {
      {"Read templates dir: No such file or directory", missing},
      {"The network path was not found", missing},  // both rows match: the first wins
      {"Write error: Permission denied", denied},
      {"PERMISSION DENIED", denied},
      {"Access is denied. (os error 5)", denied},
      {"Write error: Read-only file system", denied},
      {"Write error: No space left on device", full},
      {"Write error: Disk quota exceeded", full},
      {"There is not enough space on the disk.", general},
      {"Write error: Network is unreachable", network},
      {"Rename error: Connection timed out", network},
      {"Read templates dir: Transport endpoint is not connected", missing},
      {"Write error: Input/output error", general},
      {"storage.json is in use by another Corvella process and did not come free within 5s", general},
  };
  for (const Case& c : cases) EXPECT_EQ(friendly_sync_error(c.error), c.expected) << c.error;
}

// Each test gets its own empty folder, since GoogleTest builds a new fixture object per test. The
// two probes report a fixed file system type whatever path they are given, so the network folder
// rules can be tested without a mounted share.
class SyncFolderChecks : public ::testing::Test {
 protected:
  TempDir dir;
  FsTypeProbe local = [](const std::string&) { return std::optional<long>(0xEF53); };  // ext4
  FsTypeProbe nfs = [](const std::string&) { return std::optional<long>(0x6969); };
};

// Surrounding white space is trimmed, including Unicode spaces, and input that is blank after that
// counts as not found. Share paths with two leading slashes or backslashes are refused as network
// folders even though the probe says local. Relative paths, drive-relative ones such as "C:Drive",
// plain files and missing folders are refused as not found.
TEST_F(SyncFolderChecks, ResolveTurnsInputIntoCanonicalFolderOrUserText) {
  std::filesystem::create_directories(dir / "Cloud/Drive");
  write_text(dir / "file.txt", "x");
  std::filesystem::create_directory_symlink(dir / "Cloud", dir / "link");
  // The expected path must be canonical as well, because the system's temporary folder may itself
  // be reached through a symbolic link.
  const std::string canonical = std::filesystem::canonical(dir / "Cloud/Drive").string();
  struct Case {
    std::string input;
    bool ok;
    std::string expected;
  } cases[] = {
      {"", false, kFolderNotFoundText},
      {" \t\n", false, kFolderNotFoundText},
      {"\xE3\x80\x80\xE3\x80\x80", false, kFolderNotFoundText},  // ideographic spaces
      {"//server/share/x", false, kNetworkFolderText},
      {"\\\\server\\share", false, kNetworkFolderText},
      {"\\\\?\\C:\\x", false, kNetworkFolderText},
      {"Drive", false, kFolderNotFoundText},
      {"C:Drive", false, kFolderNotFoundText},
      {"  " + (dir / "Cloud/Drive").string() + "\xE3\x80\x80", true, canonical},
      {(dir / "link/./Drive/").string(), true, canonical},
      {(dir / "file.txt").string(), false, kFolderNotFoundText},
      {(dir / "missing").string(), false, kFolderNotFoundText},
  };
  for (const Case& c : cases) {
    ResolvedFolder r = resolve_sync_folder(c.input, local);
    EXPECT_EQ(r.ok, c.ok) << c.input;
    // A result carries its path on success and its message on failure, so one column of the table
    // serves both.
    EXPECT_EQ(r.ok ? r.path : r.message, c.expected) << c.input;
  }
  // This is the folder that was accepted above. Only the probe differs, so the refusal must come
  // from the file system type and not from the path's text.
  EXPECT_EQ(resolve_sync_folder(canonical, nfs).message, kNetworkFolderText);
  // Two of these values do not fit in 31 bits, so they stay positive only where long has 64 bits.
  for (long type : {0x6969L, 0x517BL, 0xFF534D42L, 0xFE534D42L}) EXPECT_TRUE(is_network_fs_type(type));
  for (long type : {0xEF53L, 0x65735546L, 0x01021994L}) EXPECT_FALSE(is_network_fs_type(type));
  // Resolving the relative input "Drive" must not leave a folder of that name behind in the test
  // folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "Drive"));
}

// A saved folder has three verdicts. Settings that cannot be used as they stand (absent, relative
// or on a network) are Refused, with a prefix before the reason. An absolute path that does not
// exist now is merely Unavailable, with a text of its own and no prefix, as with a drive that is
// not mounted. A Usable folder has an empty message.
TEST_F(SyncFolderChecks, SavedFolderVerdicts) {
  std::filesystem::create_directories(dir / "Cloud");
  const std::string prefix = kRefusalPrefix;
  struct Case {
    std::optional<std::string> saved;
    FsTypeProbe probe;
    SavedFolderCheck::Kind kind;
    std::string message;
  } cases[] = {
      {std::nullopt, local, SavedFolderCheck::Refused, prefix + kFolderNotFoundText},
      {"relative/path", local, SavedFolderCheck::Refused, prefix + kFolderNotFoundText},
      {"//server/share", local, SavedFolderCheck::Refused, prefix + kNetworkFolderText},
      {(dir / "Cloud").string(), nfs, SavedFolderCheck::Refused, prefix + kNetworkFolderText},
      {(dir / "unmounted/Cloud").string(), local, SavedFolderCheck::Unavailable, kFolderUnavailableText},
      {(dir / "Cloud").string(), local, SavedFolderCheck::Usable, ""},
  };
  for (const Case& c : cases) {
    SavedFolderCheck r = check_saved_sync_folder(c.saved, c.probe);
    EXPECT_EQ(r.kind, c.kind) << c.saved.value_or("(absent)");
    EXPECT_EQ(r.message, c.message) << c.saved.value_or("(absent)");
  }
  // A usable folder comes back in canonical form, not as it was saved.
  EXPECT_EQ(check_saved_sync_folder((dir / "Cloud").string(), local).path,
            std::filesystem::canonical(dir / "Cloud").string());
}

// An empty optional means that the contents are accepted. A root without the sync folder and a
// sync folder without a usable manifest give different texts; a missing, oversized or incomplete
// manifest all give the second one.
TEST_F(SyncFolderChecks, ContentsNeedTheSyncFolderAndAReadableManifest) {
  const std::string manifest = R"({"devices":{},"lastSyncedAt":1.0,"schemaVersion":2,"version":"1.0"})";
  struct Case {
    const char* layout;
    std::optional<std::string> expected;
  } cases[] = {
      {"none", kSyncFolderNotFoundText},
      {"templates-only", kNoManifestText},
      {"oversized", kNoManifestText},
      {"corrupt", kNoManifestText},
      {"manifest-only", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new root for each row keeps the files of one layout out of the next.
    TempDir root;
    std::string layout = c.layout;
    if (layout == "templates-only") std::filesystem::create_directories(templates_folder_path(root.path()));
    // JSON allows trailing spaces, so this text would still parse. Its length is the limit plus
    // the manifest's own length, which leaves size as the sole ground for refusing it.
    if (layout == "oversized") write_text(manifest_path(root.path()), manifest + std::string(kMaxSyncFileBytes, ' '));
    // This is well-formed JSON that lacks three of the four keys of the valid manifest, so parsing
    // alone must not be enough.
    if (layout == "corrupt") write_text(manifest_path(root.path()), R"({"devices":{}})");
    // No templates folder is made here: a manifest without one must still be accepted.
    if (layout == "manifest-only") write_text(manifest_path(root.path()), manifest);
    EXPECT_EQ(check_sync_folder_contents(root.path()), c.expected) << c.layout;
  }
}

// A hex colour has three or six digits in either case, with at most one leading "#". Four digits,
// as in "abcd", and eight, as in "#AABBCCDD", are refused, and the reason quotes the text as it
// was given.
TEST(SyncValidation, FirstFailingLimitIsTheReason) {
  auto palette = [] {
    SyncableTemplate t;
    t.id = "0E0B1E50-7C1A-4A8E-9D3B-2F4C5A6B7C8D";
    t.name = "Brand";
    return t;
  };
  auto with_hex = [&](const std::string& hex) {
    SyncableTemplate t = palette();
    t.colors.push_back(SyncableColor{hex, "C", false, false, "Ink", false, ""});
    return t;
  };
  // One character of four UTF-8 bytes. A name of 100 of them takes 400 bytes and must pass, while
  // 101 must be refused as "101 characters", so the limit counts characters and not bytes.
  std::string four_byte = "\xF0\x9F\x8E\xA8";
  std::string name100, name101;
  for (int i = 0; i < 100; ++i) name100 += four_byte;
  name101 = name100 + four_byte;
  struct Case {
    SyncableTemplate t;
    std::optional<std::string> reason;
  } cases[] = {
      {palette(), std::nullopt},
      {with_hex("#abc"), std::nullopt},
      {with_hex("ABC123"), std::nullopt},
      {with_hex("#aBc123"), std::nullopt},
      {with_hex("#ab"), "color hex is not a hex color: \"#ab\""},
      {with_hex("abcd"), "color hex is not a hex color: \"abcd\""},
      {with_hex("#abcdeg"), "color hex is not a hex color: \"#abcdeg\""},
      {with_hex("##abc"), "color hex is not a hex color: \"##abc\""},
      {with_hex(""), "color hex is not a hex color: \"\""},
      {with_hex("#"), "color hex is not a hex color: \"#\""},
      {with_hex("#AABBCCDD"), "color hex is not a hex color: \"#AABBCCDD\""},
  };
  // The first row has no colours, so the failure text must not read colors[0] there.
  for (const Case& c : cases) EXPECT_EQ(validate_cloud_template(c.t), c.reason) << (c.t.colors.empty() ? "" : c.t.colors[0].hex);

  SyncableTemplate t = palette();
  t.name = name100;
  EXPECT_EQ(validate_cloud_template(t), std::nullopt);
  t.name = name101;
  EXPECT_EQ(validate_cloud_template(t), "name is 101 characters (max 100)");
  t = palette();
  // Exactly 200 colours are allowed; the one appended below makes 201 and crosses the limit.
  t.colors.assign(200, SyncableColor{"#FFF", "C", false, false, "n", false, ""});
  EXPECT_EQ(validate_cloud_template(t), std::nullopt);
  t.colors.push_back(t.colors.back());
  EXPECT_EQ(validate_cloud_template(t), "201 colors (max 200)");
  t = with_hex("#FFF");
  t.colors[0].divider_label = std::string(41, 'x');  // counted even without dividerBefore
  EXPECT_EQ(validate_cloud_template(t), "group label is 41 characters (max 40)");
  t = with_hex("#FFF");
  t.colors[0].name = std::string(101, 'x');
  EXPECT_EQ(validate_cloud_template(t), "color name is 101 characters (max 100)");
  t = palette();
  t.id = "not-a-uuid";
  EXPECT_EQ(validate_cloud_template(t), "Invalid template ID (not a valid UUID): not-a-uuid");
}

// An entry from the local store gets its id upper-cased and its revision raised by one, here from
// 4 to 5. Creation time and creator are missing from it, so they fall back to the given time and
// device. The entry itself must stay at revision 4.
TEST(SyncUploadRecords, LocalEntryBecomesRecord) {
  const double now = 1734567890123.0;
  nlohmann::json entry = {{"id", "0e0b1e50-7c1a-4a8e-9d3b-2f4c5a6b7c8d"}, {"name", "Brand"}, {"revision", 4},
                          {"colors", nlohmann::json::array()}};
  std::optional<SyncableTemplate> r = to_template_record(entry, "DEV", now);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "0E0B1E50-7C1A-4A8E-9D3B-2F4C5A6B7C8D");
  EXPECT_EQ(r->revision, 5);
  EXPECT_EQ(r->created_at, now);
  EXPECT_EQ(r->last_modified, now);
  EXPECT_EQ(r->created_by, "DEV");
  EXPECT_EQ(r->modified_by, "DEV");
  EXPECT_FALSE(r->deleted);
  EXPECT_EQ(r->content_hash, template_content_hash("Brand", {}));
  EXPECT_EQ(entry["revision"], 4);

  // A stored revision counts only if it is an integer that fits in 64 signed bits. So 7.0, "7",
  // null and 2^63 are treated as absent and give 1, while -3 gives -2. The largest value stays as
  // it is, because adding one would overflow.
  struct Rev {
    nlohmann::json value;
    std::int64_t expected;
  } revisions[] = {
      {7.0, 1}, {"7", 1}, {nullptr, 1}, {-3, -2}, {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {std::uint64_t(1) << 63, 1},
  };
  for (const Rev& c : revisions) {
    nlohmann::json e = entry;
    e["revision"] = c.value;
    EXPECT_EQ(to_template_record(e, "DEV", now)->revision, c.expected) << c.value.dump();
  }
  nlohmann::json e = entry;
  // A creation time and creator already in the entry win over the fallbacks, and the integer 1000
  // is read as 1000.0. A creation time that is text is ignored in favour of the given time.
  e["createdAt"] = 1000;
  e["createdBy"] = "OTHER";
  EXPECT_EQ(to_template_record(e, "DEV", now)->created_at, 1000.0);
  EXPECT_EQ(to_template_record(e, "DEV", now)->created_by, "OTHER");
  e["createdAt"] = "yesterday";
  EXPECT_EQ(to_template_record(e, "DEV", now)->created_at, now);

  // No record can be made from something that is not an object, or without both an id and a name
  // that are strings.
  for (nlohmann::json bad : {nlohmann::json::array(), nlohmann::json{{"id", 5}, {"name", "x"}},
                             nlohmann::json{{"id", "A"}}, nlohmann::json{{"id", "A"}, {"name", 3}}})
    EXPECT_FALSE(to_template_record(bad, "DEV", now)) << bad.dump();
  // The hash is still defined for an entry that cannot become a record: a name that is not a
  // string counts as empty, and missing colours as none.
  EXPECT_EQ(entry_content_hash(nlohmann::json{{"name", 3}}), template_content_hash("", {}));
}

// The null dividerLabel makes the colour list unreadable for the entry's hash, which then counts
// no colours at all. The record must nevertheless keep the colour, and its own hash must cover
// what it carries. The two hashes therefore differ for this entry.
TEST(SyncUploadRecords, UnreadableColourListStillTravelsWithItsColours) {
  nlohmann::json entry = {{"id", "A"},
                          {"name", "Brand"},
                          {"colors", {{{"id", "c1"}, {"name", "Ink"}, {"hex", "#111111"}, {"dividerLabel", nullptr}}}}};
  EXPECT_EQ(entry_content_hash(entry), template_content_hash("Brand", {}));
  std::optional<SyncableTemplate> r = to_template_record(entry, "DEV", 1.0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->colors.size(), 1u);
  EXPECT_EQ(r->colors[0].hex, "#111111");
  EXPECT_EQ(r->content_hash, template_content_hash(r->name, r->colors));
}

TEST(SyncUploadRecords, ConflictCopyAndTombstone) {
  SyncableTemplate cloud;
  cloud.id = "0E0B1E50-7C1A-4A8E-9D3B-2F4C5A6B7C8D";
  cloud.name = "Brand";
  cloud.is_locked = true;
  cloud.colors = {SyncableColor{"#123456", "C1", false, true, "Ink", false, ""}};
  cloud.content_hash = template_content_hash(cloud.name, cloud.colors);
  cloud.revision = 9;
  cloud.last_modified = 5.0;
  cloud.modified_by = "OTHER";

  // The copy is a new palette: it has its own id, starts at revision 1 and belongs to the given
  // device. The name is part of the hash, so the suffix forces a new hash even though the colours
  // and the lock are kept.
  SyncableTemplate copy = make_conflict_copy(cloud, "DEV", 42.0);
  EXPECT_EQ(copy.name, "Brand (Conflict)");
  EXPECT_TRUE(is_uuid_text(copy.id));
  EXPECT_EQ(copy.id, upper_case(copy.id));
  EXPECT_NE(copy.id, cloud.id);
  EXPECT_EQ(copy.revision, 1);
  EXPECT_NE(copy.content_hash, cloud.content_hash);
  EXPECT_EQ(copy.content_hash, template_content_hash("Brand (Conflict)", cloud.colors));
  EXPECT_TRUE(copy.is_locked);
  EXPECT_EQ(copy.colors, cloud.colors);
  EXPECT_EQ(copy.created_by, "DEV");

  // A tombstone is the same palette one revision later, 9 becoming 10. The deletion has its own
  // time and device fields, so the last edit's time and author stay as they were, and the colours
  // are kept.
  SyncableTemplate tomb = make_tombstone(cloud, "DEV", 42.0);
  EXPECT_TRUE(tomb.deleted);
  EXPECT_EQ(tomb.revision, 10);
  EXPECT_EQ(tomb.deleted_at, 42.0);
  EXPECT_EQ(tomb.deleted_by, "DEV");
  EXPECT_EQ(tomb.colors, cloud.colors);
  EXPECT_EQ(tomb.last_modified, 5.0);
  EXPECT_EQ(tomb.modified_by, "OTHER");
  // At the largest revision the tombstone keeps the number instead of overflowing.
  cloud.revision = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(make_tombstone(cloud, "DEV", 1).revision, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace corvella
