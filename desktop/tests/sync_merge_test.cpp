// The three-way merge: its decision table and what it does to the store's palettes, the
// shadow and the uploads, including the cases where a plain reading would lose an edit.
#include <gtest/gtest.h>

#include "storage/content_hash.h"
#include "storage/diagnostics.h"
#include "json/json_writer.h"
#include "sync/palette_entries.h"
#include "sync/merge.h"
#include "sync/stored_layout_split.h"
#include "sync/stored_shadow.h"
#include "sync/uuid_text.h"
#include "sync_sim/support.h"

namespace corvella {
namespace {

using Json = nlohmann::json;
using testing::page_palette;

// In plain text order A < B < C, and the twins test relies on A being the smaller id. They are
// upper case because cloud records and shadow entries are keyed that way; tests about letter case
// spell out a lower-case id themselves.
const std::string A = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string B = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string C = "CCCCCCCC-0000-4000-8000-000000000003";

// Builds the folder's record of a palette as another device would have left it. The conversion
// result is dereferenced unchecked, so the entry has to be one that converts. The default revision
// 4 is the same as in shadow(), so a record and its shadow agree unless a test passes other
// numbers.
SyncableTemplate cloud_of(const Json& entry, std::int64_t revision = 4) {
  SyncableTemplate r = *to_template_record(entry, "OTHER", 100.0);
  r.revision = revision;
  return r;
}

// Holds the inputs of one merge. A test fills the list, the shadow and the cloud, calls merge(),
// then reads the result and the changed map. State carries over between merges within a test, so
// loops over cases clear the map themselves; gtest gives each test a fresh fixture.
class SyncMerge : public ::testing::Test {
 protected:
  StorageMap map;
  // Keyed by upper-case id, tombstones included. A merge reads the folder from here, so a palette
  // without a record counts as having no file unless its id is in skipped.
  std::map<std::string, SyncableTemplate> cloud;
  std::set<std::string> skipped;
  std::vector<StrayFile> strays;
  std::vector<LogRecord> logs;
  int ids = 0;
  // A fixed clock and counted ids make results predictable: synced times are 500.0, and new ids
  // end in 0, 1, 2 and so on. The lambda reads the fixture's counter through this, so ids go on
  // counting across merges in one test.
  MergeEnv env{[] { return 500.0; }, [this] { return "DDDDDDDD-0000-4000-8000-00000000000" + std::to_string(ids++); }};

  // The sink holds a pointer to this fixture, which is why TearDown has to take it out before the
  // fixture is destroyed.
  void SetUp() override { set_log_sink([this](const LogRecord& r) { logs.push_back(r); }); }
  void TearDown() override { set_log_sink({}); }

  // Records that this computer and the folder last agreed on exactly this entry. The hash is taken
  // at the time of the call, so a local edit is made by changing the list afterwards or by passing
  // the base version here.
  void shadow(const std::string& id, const Json& entry, std::int64_t revision = 4) {
    map[kKeySyncShadow][id] = shadow_state_to_json({entry_content_hash(entry), revision, 1.0});
  }
  // Changes the map in place and returns the uploads without writing them. Calling it again with
  // the same cloud therefore plays a cycle whose file writes failed.
  MergeResult merge() { return merge_templates(map, cloud, skipped, strays, "DEV", env); }
  Json& list() { return map[kKeyTemplates]; }
  // Gives null for an id without a shadow entry, which tests check with is_null(). contains() has
  // to come first: indexing a const Json with a missing key is undefined behaviour. It is also
  // false on the null value that map[] creates when there is no shadow yet.
  Json stored_shadow(const std::string& id) {
    const Json& s = map[kKeySyncShadow];
    return s.contains(id) ? s[id] : Json();
  }
  // Compares just the start of each message, so a test can leave the tail open. Messages from
  // earlier merges in the same test count too.
  bool logged(const std::string& prefix) {
    for (const LogRecord& r : logs)
      if (r.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// A list's stored text splits into exactly the texts its items have two levels deep.
TEST(SyncPaletteEntries, AStoredListSplitsIntoItsItemTexts) {
  // The strings imitate the writer's own line ends and brackets: a trailing comma, a lone brace,
  // an indented "]". A splitter that looked at line shapes without minding the quotes would cut in
  // the wrong place. Empty containers and deep nesting test the same rule from the other side.
  const Json lists[] = {
      Json::array(),
      Json::array({page_palette(A, "One", {{"Ink", "#111111"}})}),
      Json::array({1, "x,", "}", "    ]", Json::object(), Json::array(), nullptr, -0.0, "line\n    {"}),
      Json::array({Json::array({Json::array({1}), Json::object({{"k", Json::array()}})}), {{"a", {{"b", "c,"}}}}, "last,"}),
      Json::array({page_palette(A, "\xC3\x9Cn\xC3\xAF", {}), {{"colors", {{"primary", "#102030"}}}}, true}),
  };
  for (const Json& list : lists) {
    SCOPED_TRACE(list.dump());
    std::string text;
    // Depth 1 is where a list stands as a value in the store's top object, so its items are
    // written at depth 2, four spaces in. The item texts below are made at that depth to match
    // byte for byte.
    ASSERT_TRUE(append_json_pretty(text, list, 1));
    // The items are views into text, so text has to stay alive and unchanged while they are
    // compared.
    std::optional<std::vector<std::string_view>> items = stored_list_items(text);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string item;
      ASSERT_TRUE(append_json_pretty(item, list[i], 2));
      EXPECT_EQ((*items)[i], item);
    }
  }
  // Near misses that must give no result rather than a wrong split: an object, a compact list, an
  // item indented by two spaces, a missing comma between items, an unclosed object and a trailing
  // comma.
  for (const char* not_a_stored_list : {"{}", "[1]", "[\n  1\n  ]", "[\n    1\n    2\n  ]", "[\n    {\n  ]", "[\n    1,\n  ]"})
    EXPECT_FALSE(stored_list_items(not_a_stored_list)) << not_a_stored_list;
}

// l and r are the local and remote hashes, s the hash both sides last agreed on, if there is one.
// Equal sides need no action even when both moved away from the shadow (y, y, x). With a shadow,
// the side that differs from it is the one that changed. Without one nothing tells which side is
// newer, so a difference (x, y, none) is a conflict.
TEST(SyncMergeDecision, Table) {
  struct Case {
    const char* l;
    const char* r;
    std::optional<std::string> s;
    SyncAction action;
  } cases[] = {
      {"x", "x", "x", SyncAction::NoChange},   {"y", "x", "x", SyncAction::PushLocal},
      {"x", "y", "x", SyncAction::PullRemote}, {"y", "z", "x", SyncAction::Conflict},
      {"y", "y", "x", SyncAction::NoChange},   {"x", "x", std::nullopt, SyncAction::NoChange},
      {"x", "y", std::nullopt, SyncAction::Conflict},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_action(c.l, c.r, c.s), c.action) << c.l << c.r << c.s.value_or("-");
}

// One merge takes three palettes down three paths: A is equal everywhere, B was edited here, C was
// edited in the folder. Running them together also shows that one palette's outcome does not
// disturb another's.
TEST_F(SyncMerge, EachActionChangesListUploadsAndShadow) {
  Json same = page_palette(A, "Same", {{"Ink", "#111111"}});
  Json pushed = page_palette(B, "Pushed", {{"Ink", "#222222"}});
  Json pulled = page_palette(C, "Pulled", {{"Ink", "#333333"}});
  list() = Json::array({same, pushed, pulled});
  shadow(A, same, 4);
  shadow(B, pushed, 4);
  shadow(C, pulled, 4);
  // The edit comes after shadow(B), so the local hash is the odd one out while folder and shadow
  // still agree: that is a push.
  list()[1]["name"] = "Pushed, edited";
  Json pulled_remote = pulled;
  pulled_remote["name"] = "Pulled, edited elsewhere";
  // Same content but revision 6 against the shadow's 4. Nothing is uploaded or pulled, yet the
  // shadow moves on to 6, as checked below.
  cloud[A] = cloud_of(same, 6);
  cloud[B] = cloud_of(pushed, 6);
  cloud[C] = cloud_of(pulled_remote, 7);

  MergeResult r = merge();
  ASSERT_EQ(r.uploads.size(), 1u);
  EXPECT_EQ(r.uploads[0].record.id, B);
  EXPECT_EQ(r.uploads[0].record.name, "Pushed, edited");
  EXPECT_EQ(r.uploads[0].record.revision, 1);  // the page's entry carries no revision
  // The state to record travels with the upload and describes the edited entry. It reaches the
  // shadow after the write; recording it earlier would make a failed upload look synced.
  EXPECT_EQ(r.uploads[0].on_written.state->content_hash, entry_content_hash(list()[1]));
  EXPECT_EQ(list()[0], same);
  EXPECT_EQ(list()[2]["name"], "Pulled, edited elsewhere");
  // The pulled entry takes the record's revision along with its content.
  EXPECT_EQ(list()[2]["revision"], 7);
  EXPECT_TRUE(r.palettes_changed);
  EXPECT_EQ(stored_shadow(A)["revision"], 6);
  EXPECT_EQ(stored_shadow(A)["syncedAt"], 500.0);
  // The pushed palette's shadow waits until its file is written.
  EXPECT_EQ(stored_shadow(B)["contentHash"], entry_content_hash(pushed));
  EXPECT_EQ(stored_shadow(C)["contentHash"], cloud[C].content_hash);
  // The prefix stops right after the opening quote of the shadow hash, so the rest of the message
  // is left open.
  EXPECT_TRUE(logged("sync: template 'Pushed, edited': remote_hash=" + cloud[B].content_hash + ", shadow_hash=Some(\""));
}

// The entry and the active key hold the id in lower case while the cloud has it under A, so
// matching has to ignore letter case and must not rewrite the id. Equal content without a shadow
// is no conflict; the merge just records the agreement, and palettes_changed stays false because
// the list itself is untouched.
TEST_F(SyncMerge, NothingChangedLeavesPalettesAlone) {
  Json entry = page_palette("aaaaaaaa-0000-4000-8000-000000000001", "Brand", {{"Ink", "#111111"}});
  list() = Json::array({entry});
  map[kKeyActiveTemplate] = "aaaaaaaa-0000-4000-8000-000000000001";
  cloud[A] = cloud_of(entry);
  MergeResult r = merge();  // never synced here, same content
  EXPECT_TRUE(r.uploads.empty());
  EXPECT_FALSE(r.palettes_changed);
  EXPECT_EQ(list()[0]["id"], "aaaaaaaa-0000-4000-8000-000000000001");
  EXPECT_EQ(stored_shadow(A)["contentHash"], entry_content_hash(entry));
  EXPECT_TRUE(logged("sync: template 'Brand': remote_hash=" + cloud[A].content_hash + ", shadow_hash=None, action=NoChange"));
}

// Both sides moved away from the base, so neither may be dropped: the local version keeps the id
// and the remote one becomes a new palette with "(Conflict)" in its name.
TEST_F(SyncMerge, ConflictKeepsBothAndNeverRepeatsAfterAFailedWrite) {
  Json base = page_palette(A, "Brand", {{"Ink", "#111111"}});
  Json local = base, remote = base;
  local["colors"][0]["hex"] = "#AA0000";
  remote["colors"][0]["hex"] = "#00AA00";
  local["revision"] = 2;
  list() = Json::array({local});
  shadow(A, base);
  cloud[A] = cloud_of(remote, 8);

  MergeResult r = merge();
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[0], local);
  EXPECT_EQ(list()[1]["name"], "Brand (Conflict)");
  EXPECT_EQ(list()[1]["colors"][0]["hex"], "#00AA00");
  ASSERT_EQ(r.uploads.size(), 2u);
  EXPECT_EQ(r.uploads[0].record.id, A);
  // The next revision counts from the local entry's 2, giving 3, and not from the folder's 8. The
  // conflict copy is a new palette and starts at 1.
  EXPECT_EQ(r.uploads[0].record.revision, 3);
  EXPECT_EQ(r.uploads[1].record.id, list()[1]["id"]);
  EXPECT_EQ(r.uploads[1].record.revision, 1);
  EXPECT_EQ(r.uploads[1].on_written.state->content_hash, r.uploads[1].record.content_hash);

  // Neither file was written: the next merge pushes the local version and adds no second copy.
  r = merge();
  // A push needs the shadow to equal the folder's version (see the decision table), so the first
  // merge has to record that the remote version was dealt with. If the shadow still held the base,
  // this round would be a conflict again and each failed write could add another copy.
  ASSERT_EQ(list().size(), 2u);
  ASSERT_EQ(r.uploads.size(), 2u);
  EXPECT_EQ(r.uploads[0].record.colors[0].hex, "#AA0000");
  EXPECT_EQ(r.uploads[1].record.name, "Brand (Conflict)");
}

// What a tombstone does depends on the shadow. An entry unchanged since the last sync is removed
// together with its shadow, an edited one survives, and one never synced here survives because
// nothing shows that the deletion was meant for this computer's version.
TEST_F(SyncMerge, TombstonesFromTheFolder) {
  Json kept = page_palette(A, "Unchanged", {{"Ink", "#111111"}});
  Json edited = page_palette(B, "Edited", {{"Ink", "#222222"}});
  Json never = page_palette(C, "Never synced", {{"Ink", "#333333"}});
  list() = Json::array({kept, edited, never});
  shadow(A, kept);
  shadow(B, edited);
  list()[1]["name"] = "Edited here";
  // The records are made from the original entries, not from the list, so the tombstone for B
  // knows nothing of the name "Edited here".
  for (const Json* e : {&kept, &edited, &never}) {
    SyncableTemplate t = make_tombstone(cloud_of(*e, 5), "OTHER", 50.0);
    cloud[t.id] = t;
  }
  MergeResult r = merge();
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[0]["name"], "Edited here");
  EXPECT_EQ(list()[1]["name"], "Never synced");
  EXPECT_TRUE(stored_shadow(A).is_null());
  ASSERT_EQ(r.uploads.size(), 2u);
  // The folder's record stood at 5 before its tombstone was made; the surviving palette goes out
  // at 7 and is no longer marked deleted.
  EXPECT_EQ(r.uploads[0].record.revision, 7);
  EXPECT_FALSE(r.uploads[0].record.deleted);
  EXPECT_EQ(r.uploads[1].record.id, C);
  EXPECT_TRUE(logged("sync: 'Edited here' (" + B + ") was deleted elsewhere but edited here"));
}

// Folder records without a local entry under the same id, each for a different reason. Known to
// the shadow and unchanged: deleted here, so a tombstone goes up. Known but changed since: brought
// back. Unknown: taken in. Unknown but identical to a local palette: refused. Already a tombstone:
// ignored.
TEST_F(SyncMerge, CloudOnlyPalettes) {
  Json deleted_here = page_palette(A, "Deleted here", {{"Ink", "#111111"}});
  Json fresh = page_palette(B, "New elsewhere", {{"Ink", "#222222"}});
  Json twin = page_palette(C, "Twin", {{"Ink", "#333333"}, {"Paper", "#FFFFFF"}});
  // The colours are the same in another order, and this still counts as the same palette.
  Json local_twin = page_palette("EEEEEEEE-0000-4000-8000-00000000000E", "Twin", {{"Paper", "#FFFFFF"}, {"Ink", "#333333"}});
  list() = Json::array({local_twin});
  // Replaces the last character of C, which is 36 long, to get an id that ends in 9 and sorts just
  // after it.
  Json edited_elsewhere = page_palette(C.substr(0, 35) + "9", "Edited elsewhere", {{"Ink", "#444444"}});
  std::string E = edited_elsewhere["id"];
  shadow(A, deleted_here);
  shadow(E, edited_elsewhere);
  cloud[A] = cloud_of(deleted_here, 9);
  Json changed = edited_elsewhere;
  changed["name"] = "Changed elsewhere since";
  // Revision 3 is below the shadow's 4, yet the change still comes back: the hash decides whether
  // the folder's version changed, not the revision.
  cloud[E] = cloud_of(changed, 3);
  cloud[B] = cloud_of(fresh);
  cloud[C] = cloud_of(twin);
  SyncableTemplate gone = make_tombstone(cloud_of(page_palette("FFFFFFFF-0000-4000-8000-00000000000F", "x", {})), "O", 1);
  cloud[gone.id] = gone;

  MergeResult r = merge();
  ASSERT_EQ(r.uploads.size(), 2u);  // the local twin has no file yet, then the tombstone
  EXPECT_EQ(r.uploads[0].record.name, "Twin");
  EXPECT_TRUE(r.uploads[1].record.deleted);
  // One more than the 9 the folder's record had.
  EXPECT_EQ(r.uploads[1].record.revision, 10);
  EXPECT_EQ(r.uploads[1].record.name, "Deleted here");
  EXPECT_EQ(r.uploads[1].on_written.id, A);
  // An empty state tells apply_shadow_changes to remove the entry. Until then the shadow keeps A,
  // so that a failed tombstone write is tried again instead of the palette returning as a new one.
  EXPECT_FALSE(r.uploads[1].on_written.state);
  EXPECT_FALSE(stored_shadow(A).is_null());  // gone only once the tombstone is written
  // Deleted here but edited elsewhere since: the edit comes back instead of being deleted.
  ASSERT_EQ(list().size(), 3u);
  EXPECT_EQ(list()[1]["name"], "Changed elsewhere since");  // made at the same time: by name
  EXPECT_EQ(list()[2]["id"], B);
  EXPECT_EQ(stored_shadow(E)["revision"], 3);
  EXPECT_TRUE(logged("sync: remote 'Twin' (" + C + ") is the same palette as one already here"));
  // A refused twin gets no shadow entry. With one it would look like a palette that was synced and
  // then deleted here, and a later merge would answer with a tombstone.
  EXPECT_TRUE(stored_shadow(C).is_null());
}

// New palettes are appended after the existing ones, ordered by creation time, then by name with
// digits read as numbers (9 before 10 before 264), and last by id.
TEST_F(SyncMerge, NewPalettesArriveOldestFirstWhateverTheirIds) {
  // Ids are random; the order a second computer shows must not be.
  struct Arrival {
    const char* id;
    const char* name;
    double created_at;
  } arrivals[] = {
      {"00000000-0000-4000-8000-000000000009", "Bulk 286", 2000}, {"10000000-0000-4000-8000-000000000001", "Bulk 264", 2000},
      {"20000000-0000-4000-8000-000000000002", "Bulk 10", 2000},  {"30000000-0000-4000-8000-000000000003", "Bulk 9", 2000},
      {"F0000000-0000-4000-8000-00000000000F", "Oldest", 1000},   {"40000000-0000-4000-8000-000000000004", "Bulk 9", 2000},
      {"50000000-0000-4000-8000-000000000005", "Newest", 3000},   {"60000000-0000-4000-8000-000000000006", "Bulk 009", 2000},
  };
  for (const Arrival& a : arrivals) {
    // The first six characters of the id serve as the colour, so each arrival has its own.
    // Otherwise the two palettes named "Bulk 9" would be twins and one would be refused.
    SyncableTemplate r = cloud_of(page_palette(a.id, a.name, {{"Ink", std::string("#") + std::string(a.id).substr(0, 6)}}));
    r.created_at = a.created_at;
    cloud[a.id] = r;
  }
  list() = Json::array({page_palette(A, "Mine", {})});
  merge();
  std::vector<std::string> names;
  for (const Json& e : list()) names.push_back(e["name"].get<std::string>() + " " + e["id"].get<std::string>().substr(0, 1));
  // "Bulk 009" reads as "Bulk 9": the ids decide between them.
  EXPECT_EQ(names, (std::vector<std::string>{"Mine A", "Oldest F", "Bulk 9 3", "Bulk 9 4", "Bulk 009 6", "Bulk 10 2",
                                             "Bulk 264 1", "Bulk 286 0", "Newest 5"}));

  // At the store's limit the oldest are taken in; the newest wait in the folder.
  list() = Json::array();
  // The first merge left shadow entries for the arrivals. Kept beside an empty list they would
  // trigger the recovery from a bad local write, not a first arrival.
  map.erase(kKeySyncShadow);
  // Eight palettes arrive and two fit, so six are held back. The limit has to apply after sorting,
  // or random ids would decide which ones get in.
  env.max_palettes = 2;
  MergeResult r = merge();
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[0]["name"], "Oldest");
  EXPECT_EQ(list()[1]["id"], "30000000-0000-4000-8000-000000000003");
  EXPECT_EQ(r.held_back, 6u);
}

// Here adopted means the folder's palette joins the list as a second entry. A name differing in
// letter case or a hex with a trailing space is enough to make it another palette; an exact match
// leaves the list at one.
TEST_F(SyncMerge, SamePaletteTestIsExact) {
  struct Case {
    const char* local_name;
    const char* local_hex;
    bool adopted;
  } cases[] = {{"Twin", "#333333", false}, {"twin", "#333333", true}, {"Twin", "#333333 ", true}, {"Twin", "#333333", false}};
  for (const Case& c : cases) {
    map.clear();
    cloud.clear();
    list() = Json::array({page_palette(A, c.local_name, {{"Ink", c.local_hex}})});
    cloud[B] = cloud_of(page_palette(B, "Twin", {{"Ink", "#333333"}}));
    merge();
    EXPECT_EQ(list().size(), c.adopted ? 2u : 1u) << c.local_name << c.local_hex;
  }
  // Two palettes without colours still count as the same when their names match.
  map.clear();
  list() = Json::array({page_palette(A, "Empty", {})});
  cloud[B] = cloud_of(page_palette(B, "Empty", {}));
  merge();
  EXPECT_EQ(list().size(), 1u);
}

// Picking by id gives both computers the same answer without talking to each other, so they cannot
// each retire the other's palette.
TEST_F(SyncMerge, TwinsInTheFolderSettleOnTheSmallerId) {
  // The same palette under two ids, both in the folder: the larger id is retired for the smaller.
  Json mine = page_palette(B, "Starter", {{"Ink", "#111111"}});
  Json theirs = page_palette(A, "Starter", {{"Ink", "#111111"}});
  list() = Json::array({mine});
  // The active key points at the id about to be retired, so it has to follow to A; otherwise it
  // would name a palette that is gone.
  map[kKeyActiveTemplate] = B;
  cloud[A] = cloud_of(theirs);
  cloud[B] = cloud_of(mine);
  MergeResult r = merge();
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["id"], A);
  EXPECT_EQ(map[kKeyActiveTemplate], A);
  ASSERT_EQ(r.uploads.size(), 1u);
  EXPECT_EQ(r.uploads[0].record.id, B);
  EXPECT_TRUE(r.uploads[0].record.deleted);

  // The computer holding the smaller id keeps it and adopts nothing.
  map.clear();
  list() = Json::array({theirs});
  // The cloud still holds both records. This side neither adopts B nor uploads a tombstone for it.
  MergeResult other = merge();
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["id"], A);
  EXPECT_TRUE(other.uploads.empty());

  // A twin not yet in the folder (or changed since) is left alone.
  map.clear();
  // Without a record for B the local palette has not reached the folder, so it keeps its id even
  // though A is a smaller twin.
  cloud.erase(B);
  list() = Json::array({mine});
  merge();
  EXPECT_EQ(list()[0]["id"], B);
}

// Entry by entry this looks like three deletions: known to the shadow, unchanged in the folder,
// missing here. An empty list beside a filled shadow is treated as a lost local file instead,
// since otherwise one bad write would delete the palettes on every computer.
TEST_F(SyncMerge, EmptyListBesideAKnownShadowBringsCloudBack) {
  Json a = page_palette(A, "One", {}), b = page_palette(B, "Two", {}), c = page_palette(C, "Three", {});
  list() = Json::array();
  for (const Json* e : {&a, &b, &c}) {
    shadow((*e)["id"], *e, 2);
    cloud[(*e)["id"]] = cloud_of(*e, 3);
  }
  MergeResult r = merge();
  EXPECT_TRUE(r.uploads.empty());
  EXPECT_EQ(list().size(), 3u);
  EXPECT_EQ(stored_shadow(A)["revision"], 3);
  EXPECT_TRUE(logged("sync: local templates are empty but the shadow knows 3 \xE2\x80\x94 treating this as a bad local "
                     "write, not 3 deletions; pulling the cloud copies back"));
}

// The local name differs from the shadow and the cloud has no record, which would normally lead to
// an upload. The id in skipped says there is a file whose content is unknown, so uploading could
// overwrite someone's edit. The shadow stays too, leaving the decision to a later merge.
TEST_F(SyncMerge, SkippedFileKeepsLocalAsItIs) {
  Json entry = page_palette(A, "Kept", {});
  list() = Json::array({entry});
  shadow(A, page_palette(A, "Older", {}));
  skipped.insert(A);
  MergeResult r = merge();
  EXPECT_TRUE(r.uploads.empty());
  EXPECT_EQ(list()[0], entry);
  EXPECT_EQ(stored_shadow(A)["contentHash"], entry_content_hash(page_palette(A, "Older", {})));
}

// Both ids become the same key in upper case, so the two palettes would share one record and one
// would overwrite the other. The first in the list keeps its id and the second gets a fresh one
// before anything is uploaded.
TEST_F(SyncMerge, IdsEqualOnceUpperCasedBothKeepTheirEdits) {
  Json first = page_palette("aaaaaaaa-0000-4000-8000-000000000001", "First", {{"Ink", "#111111"}});
  Json second = page_palette(A, "Second", {{"Ink", "#222222"}});
  list() = Json::array({first, second});
  MergeResult r = merge();
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[0], first);
  std::string new_id = list()[1]["id"];
  EXPECT_NE(upper_case(new_id), A);
  EXPECT_EQ(list()[1]["name"], "Second");
  ASSERT_EQ(r.uploads.size(), 2u);
  EXPECT_EQ(r.uploads[0].record.name, "First");
  EXPECT_EQ(r.uploads[1].record.id, new_id);
  EXPECT_EQ(r.uploads[1].record.name, "Second");
  EXPECT_TRUE(r.palettes_changed);
}

// An active id that matches an entry in another letter case is kept as written. An unknown one is
// replaced by the first entry's id as held in the list. If that first entry has no id the key is
// removed, without looking further down the list. A value that is not a string is left alone.
TEST_F(SyncMerge, ActivePaletteRepair) {
  struct Case {
    Json active;
    Json entries;
    Json expected;  // null: key removed
  } cases[] = {
      {"aaaaaaaa-0000-4000-8000-000000000001", Json::array({page_palette(A, "x", {})}), "aaaaaaaa-0000-4000-8000-000000000001"},
      {"gone", Json::array({page_palette("bbbbbbbb-0000-4000-8000-000000000002", "x", {})}),
       "bbbbbbbb-0000-4000-8000-000000000002"},
      {"gone", Json::array({Json{{"name", "no id"}}, page_palette(A, "x", {})}), nullptr},
      {5, Json::array({page_palette(A, "x", {})}), 5},
  };
  for (const Case& c : cases) {
    map.clear();
    list() = c.entries;
    map[kKeyActiveTemplate] = c.active;
    merge();
    EXPECT_EQ(map.count(kKeyActiveTemplate) ? map[kKeyActiveTemplate] : Json(), c.expected) << c.active;
  }
  // With no palettes there is nothing to point at, so the key goes.
  map.clear();
  list() = Json::array();
  map[kKeyActiveTemplate] = "any";
  merge();
  EXPECT_FALSE(map.count(kKeyActiveTemplate));
  map.clear();
  merge();
  EXPECT_FALSE(map.count(kKeyActiveTemplate));
  // list() on a missing key would create null, so the empty array shows that the merge itself put
  // the list in place.
  EXPECT_EQ(list(), Json::array());
}

// A palette taken in over a local one keeps the id this computer holds, letter case and all,
// so the bar and the browser extension still find it; the shadow and the folder use upper case.
TEST_F(SyncMerge, APaletteTakenInKeepsItsIdAsHeldHere) {
  const std::string lower = "aaaaaaaa-0000-4000-8000-000000000001";
  Json local = page_palette(lower, "Mine", {{"Ink", "#111111"}});
  Json edited = local;
  edited["colors"][0]["name"] = "Renamed elsewhere";
  // Has an id and a name, but its colours are a number, so it cannot be read as a palette. The
  // folder's version can replace it without a conflict, even with no shadow.
  Json damaged = {{"id", lower}, {"name", "Mine"}, {"colors", 5}};
  struct Case {
    const char* what;
    Json entry;
    bool with_shadow;
  } cases[] = {{"pulled over an unchanged entry", local, true}, {"put back over a damaged entry", damaged, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map.clear();
    list() = Json::array({page_palette(B, "First", {}), c.entry});
    // Gives the first palette an identical record, so that it causes no upload and the empty
    // uploads below speak for the second entry.
    cloud[B] = cloud_of(list()[0]);
    map[kKeyActiveTemplate] = lower;
    if (c.with_shadow) shadow(A, local);
    cloud[A] = cloud_of(edited, 5);
    MergeResult r = merge();
    EXPECT_TRUE(r.uploads.empty());
    ASSERT_EQ(list().size(), 2u);
    EXPECT_EQ(list()[1]["id"], lower);
    EXPECT_EQ(list()[1]["colors"][0]["name"], "Renamed elsewhere");
    EXPECT_EQ(map[kKeyActiveTemplate], lower);
    EXPECT_EQ(stored_shadow(A)["contentHash"], cloud[A].content_hash);
  }
}

// The same palette on both sides but for its colours' ids (completed apart on two computers)
// is no conflict: the folder's version is taken and nothing is uploaded.
TEST_F(SyncMerge, ColourIdsAloneMakeNoConflict) {
  Json base = page_palette(A, "Brand", {{"Ink", "#111111"}, {"Paper", "#FAFAFA"}});
  Json without_ids = base, other_ids = base, changed = base;
  for (Json& c : without_ids["colors"]) c.erase("id");
  // Relies on page_palette giving each colour a string id; the suffix changes the ids and nothing
  // a user would see.
  for (Json& c : other_ids["colors"]) c["id"] = c["id"].get<std::string>() + "-elsewhere";
  changed["colors"][0]["hex"] = "#222222";
  struct Case {
    const char* what;
    Json local;
    Json remote;
    std::optional<Json> agreed;  // the shadow's palette
  } cases[] = {
      {"never synced here, colours without ids", without_ids, base, std::nullopt},
      {"never synced here, other colour ids", base, other_ids, std::nullopt},
      {"both changed alike since the last sync", without_ids, other_ids, changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map.clear();
    list() = Json::array({c.local});
    if (c.agreed) shadow(A, *c.agreed);
    cloud[A] = cloud_of(c.remote, 6);
    MergeResult r = merge();
    EXPECT_TRUE(r.uploads.empty());
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0]["name"], "Brand");
    // Taking the folder's ids makes the hashes equal on both sides, which is what lets the second
    // merge find nothing to do.
    EXPECT_EQ(entry_content_hash(list()[0]), cloud[A].content_hash);
    EXPECT_EQ(stored_shadow(A)["contentHash"], cloud[A].content_hash);
    // And the next merge finds nothing to do.
    r = merge();
    EXPECT_TRUE(r.uploads.empty());
    EXPECT_FALSE(r.palettes_changed);
  }
}

// A copy made by a cloud client may be the one place an edit survived, so it comes in as a
// conflict copy. It is dropped without a trace in the list when its content is already the agreed
// version.
TEST_F(SyncMerge, CloudClientCopiesAreTakenInUnlessTheyAddNothing) {
  Json base = page_palette(A, "Brand", {{"Ink", "#111111"}});
  Json theirs = base;
  theirs["colors"][0]["hex"] = "#999999";
  list() = Json::array({base});
  shadow(A, base);
  cloud[A] = cloud_of(base);
  strays.push_back({A + " (1).json", "…", cloud_of(theirs)});      // another computer's edit
  strays.push_back({A + " (2).json", "…", cloud_of(base)});        // the agreed version again
  strays.push_back({"broken (1).json", "{", std::nullopt});        // unreadable: stays in the folder
  MergeResult r = merge();
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[1]["name"], "Brand (Conflict)");
  EXPECT_EQ(list()[1]["colors"][0]["hex"], "#999999");
  ASSERT_EQ(r.uploads.size(), 1u);
  EXPECT_EQ(r.uploads[0].record.name, "Brand (Conflict)");
  // Both readable copies are reported as dealt with, the useless one too. The broken file is not
  // listed, because its content has not been saved anywhere.
  EXPECT_EQ(r.consumed_strays, (std::vector<std::string>{A + " (1).json", A + " (2).json"}));
  EXPECT_TRUE(r.palettes_changed);

  // Once the copy is in the store, the same file is not taken in a second time.
  r = merge();
  // The fixture still lists the same strays, as if removing the files had failed, and the list
  // must not grow.
  EXPECT_EQ(list().size(), 2u);
}

// They stay in the list, in place and unaltered, but without both fields there is nothing to
// upload or to key a shadow by.
TEST_F(SyncMerge, EntriesWithoutIdOrNameStayButTakeNoPart) {
  Json no_id = {{"name", "loose"}};
  Json no_name = {{"id", A}, {"colors", Json::array()}};
  list() = Json::array({no_id, no_name});
  MergeResult r = merge();
  EXPECT_TRUE(r.uploads.empty());
  EXPECT_EQ(list(), Json::array({no_id, no_name}));
  EXPECT_TRUE(stored_shadow(A).is_null());
}

TEST_F(SyncMerge, ShadowChangesApplyAfterWrites) {
  map[kKeySyncShadow] = {{A, shadow_state_to_json({"old", 1, 1.0})}, {B, shadow_state_to_json({"b", 2, 1.0})}};
  // The time passed in replaces the 0 in the change, so A ends with 77.0. The empty state removes
  // B.
  apply_shadow_changes(map, {{A, ShadowState{"new", 2, 0}}, {B, std::nullopt}}, 77.0);
  EXPECT_EQ(map[kKeySyncShadow], (Json{{A, shadow_state_to_json({"new", 2, 77.0})}}));
}

// The shadow kept as its entries' stored texts reads and writes what the tree of the whole
// shadow gives: entries in the writer's own form are written back as they stand, the others
// (and every changed one) from their states; an entry that is no shadow state makes the whole
// shadow unreadable, as it does for the tree.
TEST(StoredShadow, TextsGiveWhatTheTreeGives) {
  auto state = [](const std::string& hash, std::int64_t revision, double at) {
    return shadow_state_to_json({hash, revision, at});
  };
  struct Case {
    const char* what;
    Json shadow;
    bool splits;  // the text splits into entries (else it is read as a tree)
  };
  const Case cases[] = {
      {"entries in the writer's form", {{A, state("a", 1, 1.5)}, {B, state("b", 2, 2.0)}}, true},
      {"a whole number where the writer puts a float", {{A, state("a", 1, 1.5)}, {B, {{"contentHash", "b"}, {"revision", 2}, {"syncedAt", 7}}}}, true},
      {"non-ASCII ids", {{"\xC3\x9C-1", state("u", 1, 1.0)}, {"\xF0\x9F\x8E\xA8", state("v", 3, 1e16)}}, true},
      {"an escape in an id", {{"tab\tquote\"", state("t", 1, 1.0)}, {A, state("a", 1, 1.0)}}, false},
      {"an entry with a key no state has", {{A, state("a", 1, 1.0)}, {B, {{"contentHash", "b"}, {"revision", 2}, {"syncedAt", 1.0}, {"x", 1}}}}, true},
      {"an entry of the wrong type", {{A, state("a", 1, 1.0)}, {B, "b"}}, true},
      {"empty", Json::object(), true},
      {"a list", Json::array({1}), false},
      {"an empty list", Json::array(), false},
  };
  // Replaces A, adds C and removes B. The same three run against every case, including those where
  // A or B is not there to begin with.
  const std::vector<ShadowChange> changes = {{A, ShadowState{"new", 9, 0}}, {C, ShadowState{"c", 1, 0}}, {B, std::nullopt}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Goes through the store's own writer and reader, so the text has the depth and form it has in
    // a real store. doc has to outlive the view taken from it.
    const std::string stored = *storage_map_to_text(StorageMap{{kKeySyncShadow, test.shadow}});
    const Result<StoreDocument> doc = StoreDocument::from_text(stored);
    ASSERT_TRUE(doc);
    const std::string_view text = *doc->text_of(kKeySyncShadow);
    EXPECT_EQ(stored_object_members(text).has_value(), test.splits);
    StoredShadow from_text = StoredShadow::from_text(text), from_tree = StoredShadow::from_tree(&test.shadow);
    EXPECT_EQ(from_text.unreadable(), from_tree.unreadable());
    EXPECT_EQ(from_text.stored_size(), from_tree.stored_size());
    auto written = [](const StoredShadow& shadow) {
      return *storage_map_to_text(StorageMap{{kKeySyncShadow, shadow.tree()}});
    };
    // Puts the shadow's raw text into a store view without parsing it, so a piece kept or joined
    // wrongly shows up as different bytes. The local text outlives the view, which refers to it.
    auto as_stored = [](const StoredShadow& shadow) {
      StorageView view;
      const std::string text = *shadow.text();
      view.emplace(kKeySyncShadow, StoreEntryRef(std::string_view(text)));
      return *storage_view_to_text(view);
    };
    // Compared once before and once after the changes: first the entries written back as they
    // stand, then a mix of kept and rewritten ones.
    EXPECT_EQ(as_stored(from_text), written(from_tree));
    apply_shadow_changes(from_text, changes, 77.0);
    apply_shadow_changes(from_tree, changes, 77.0);
    EXPECT_EQ(as_stored(from_text), written(from_tree));
    EXPECT_EQ(from_text.stored(A) != nullptr, from_tree.stored(A) != nullptr);
    // Holds for every case, so the changes take effect even where the stored shadow was a list or
    // could not be read.
    ASSERT_NE(from_text.find(A), nullptr);
    EXPECT_EQ(*from_text.find(A), (ShadowState{"new", 9, 77.0}));
    EXPECT_EQ(from_text.find(B), nullptr);
  }
  // No stored text at all means the shadow is absent.
  EXPECT_FALSE(StoredShadow::from_text(std::nullopt).present());
}

}  // namespace
}  // namespace corvella
