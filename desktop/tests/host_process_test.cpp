// corvella-host as the browser runs it: frames over pipes, every request against a store in a
// temporary data folder, both run modes, pushes, and a second process writing the same store.
#include <fcntl.h>
#include <sys/file.h>

#include <thread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

#include "host_test_support.h"

namespace corvella::test {
namespace {

// Replies are compared byte for byte, so the keys stand in alphabetical order with no spaces, the
// way the host's JSON comes out. A change of one character here also changes the length checked in
// PongFrameBytes.
const std::string kPongBody = R"({"message":"Hello from Windows!","type":"pong"})";
const std::string kErrorBody = R"({"message":"Unknown command","type":"error"})";

// JSON allows blanks after a value, so padding changes the length of the frame but not its
// meaning. The ping is 15 bytes, and the rest up to `size` becomes spaces. A `size` below the
// body's length would cut the body instead.
std::string padded(std::string body, std::size_t size) {
  body.resize(size, ' ');
  return body;
}

// `depth` must be at least 1, as `depth - 1` is unsigned and would wrap at 0. A depth of 3 gives
// {"type":"ping","x":[[]]}: the object is level 1 and the two arrays are levels 2 and 3.
std::string nested(std::size_t depth) {
  // An object at level 1 holding arrays down to `depth` levels in all.
  return R"({"type":"ping","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Writes the length alone, lowest byte first, so that a case can announce a length its body does
// not have. 40 becomes the bytes 28 00 00 00.
std::string raw_prefix(std::uint32_t length) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return out;
}

// An empty `replies` means that the host must write nothing at all, and still end with status 0.
struct FramingCase {
  const char* label;
  std::string input;
  std::vector<std::string> replies;  // bodies expected, in order
};

TEST(HostFraming, FramesThroughTheProgram) {
  // Two outcomes are kept apart. A body that parses but is no object, such as 7 or null, gets the
  // error reply; a broken frame or a body that does not parse gets silence. The zero-length case
  // puts a good ping behind the bad frame to show that the host stops there instead of skipping to
  // it. The limits are tested on both sides: 4194304 bytes (4 * 1024 * 1024) and 127 levels are
  // answered, one more of either is not.
  const std::vector<FramingCase> cases = {
      {"length 0", raw_prefix(0) + frame(R"({"type":"ping"})"), {}},
      {"length 1", frame("7"), {kErrorBody}},
      {"largest length", frame(padded(R"({"type":"ping"})", 4194304)), {kPongBody}},
      {"one more than the largest", frame(padded(R"({"type":"ping"})", 4194305)), {}},
      {"prefix cut short", std::string("\x05\x00", 2), {}},
      {"body cut short", raw_prefix(40) + R"({"type":"ping"})", {}},
      {"invalid UTF-8 in a string", frame("{\"type\":\"ping\",\"x\":\"\xC3\x28\"}"), {}},
      {"lone surrogate escape", frame(R"({"type":"ping","x":"\ud800"})"), {}},
      {"array", frame("[1,2]"), {kErrorBody}},
      {"text", frame(R"("ping")"), {kErrorBody}},
      {"null", frame("null"), {kErrorBody}},
      {"two values", frame("{} {}"), {}},
      {"line feed after the value", frame("{\"type\":\"ping\"}\n"), {kPongBody}},
      {"byte-order mark", frame("\xEF\xBB\xBF{\"type\":\"ping\"}"), {}},
      {"127 levels", frame(nested(127)), {kPongBody}},
      {"128 levels", frame(nested(128)), {}},
      {"no input at all", "", {}},
      {"one-shot ignores a second message", frame(R"({"type":"ping"})") + frame(R"({"type":"ping"})"),
       {kPongBody}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new sandbox for each case, so no store or lock file left by one case can change the next.
    HostSandbox box;
    HostRun run = run_host(box, c.input);
    EXPECT_EQ(run.status, 0);
    // All expected frames are joined and compared with the whole output, so a surplus reply or a
    // stray byte on standard output fails as well as a missing one.
    std::string expected;
    for (const auto& body : c.replies) expected += frame(body);
    EXPECT_EQ(run.out, expected);
  }
}

// The prefix is spelled out here instead of being built with frame(), so a mistake in that helper
// can't hide the same mistake in the host. The body has 47 bytes, which is 2F in hex, lowest byte
// first. The explicit count of 4 is needed because the literal holds zero bytes.
TEST(HostFraming, PongFrameBytes) {
  HostSandbox box;
  HostRun run = run_host(box, frame(R"({"type":"ping"})"));
  ASSERT_EQ(run.out.size(), 4u + 47u);
  EXPECT_EQ(run.out.substr(0, 4), std::string("\x2F\x00\x00\x00", 4));
}

TEST(HostFraming, SurvivesAReaderThatHasGone) {
  HostSandbox box;
  // A large store, so that the reply is written while nobody reads it any more.
  json templates = json::array();
  // Each palette takes about 60 bytes in the reply, so 2000 make some 120 kB, more than the 64 KiB
  // a Linux pipe holds by default.
  for (int i = 0; i < 2000; ++i) templates.push_back({{"id", "p" + std::to_string(i)}, {"name", "Palette"}});
  write_file(box.store(), json{{"corvella_templates", templates}}.dump());
  HostProcess host(box.env());
  // Closed before the request is sent, so the reader is certain to be gone by the time the host
  // replies.
  host.close_output();
  host.send({{"type", "getStatus"}});
  host.close_input();
  EXPECT_EQ(host.wait(), 0);  // not killed by the broken pipe
}

// ---- requests against a seeded store ----

const char* kSeededStore = R"({
  "corvella_active_template": "p1",
  "corvella_last_modified": 1734567890123,
  "corvella_settings": {"theme": "dark"},
  "corvella_sync_config": {"deviceId": "DEV-1", "deviceName": "Desk", "folderPath": null, "isEnabled": false},
  "corvella_templates": [
    {"id": "p1", "name": "Café ✓", "isLocked": "yes", "revision": 7, "createdAt": 5.0, "createdBy": "X",
     "colors": [{"id": "c1", "hex": "#FFA69E", "name": "Peach"}]},
    {"id": "gone", "name": "Old", "deleted": true, "colors": []},
    {"id": "kept", "name": "Text flag", "deleted": "true"}
  ]
})";

// The seed holds awkward values on purpose. The palette whose `deleted` is the boolean true is
// left out, while the one with the text "true" stays. `isLocked` passes through as the text "yes",
// and missing colours and colour flags are filled in with defaults. Revision and creation fields
// stay out of the reply, and the integer time comes back as 1734567890123.0.
TEST(HostRequests, StatusRepliesWithTheStoredPalettesInTheExtensionShape) {
  HostSandbox box;
  write_file(box.store(), kSeededStore);
  HostRun run = run_host(box, frame(R"({"type":"getStatus"})"));
  const std::string body =
      R"({"activeTemplateId":"p1","isRunning":false,"lastModified":1734567890123.0,"templates":[)"
      R"({"colors":[{"dividerBefore":false,"dividerLabel":"","hex":"#FFA69E","id":"c1","isAutoNamed":false,"isLocked":false,"name":"Peach"}],)"
      R"("id":"p1","isLocked":"yes","name":"Café ✓"},)"
      R"({"colors":[],"id":"kept","isLocked":false,"name":"Text flag"}],"type":"status"})";
  EXPECT_EQ(run.out, frame(body));  // the prefix counts the bytes of the UTF-8 name
}

TEST(HostRequests, UnknownRequestsGetTheErrorMessage) {
  // The type is matched exactly, including case and underscore. A missing type, a type that is a
  // number and a ping wrapped in an array are all answered like an unknown command, not dropped
  // like a malformed frame.
  for (const char* request : {R"({"type":"PING"})", R"({"type":"Ping"})", R"({"type":"get_status"})",
                              R"({"kind":"ping"})", R"({"type":1})", R"([{"type":"ping"}])"}) {
    SCOPED_TRACE(request);
    HostSandbox box;
    EXPECT_EQ(run_host(box, frame(std::string(request))).out, frame(kErrorBody));
  }
}

TEST(HostRequests, SetColorsMergesIntoTheStore) {
  HostSandbox box;
  write_file(box.store(), kSeededStore);
  // In these braced lists, a list made up solely of pairs that begin with a string becomes an
  // object, and other lists become arrays. The extra braces round a single colour therefore make a
  // list of one. The number 5 as a name is deliberate, see the check on list[3].
  json request = {{"type", "setColors"},
                  {"activeTemplateId", "new"},
                  {"lastModified", 1800000000000},
                  {"templates",
                   {{{"id", "p1"}, {"name", "Sea"}, {"isLocked", true},
                     {"colors", {{{"id", "a1"}, {"name", "Blue"}, {"hex", "#0000FF"}, {"isLocked", true},
                                  {"dividerBefore", true}, {"dividerLabel", ""}}}}},
                    {{"id", "new"}, {"name", 5}, {"colors", json::array()}}}}};
  HostRun run = run_host(box, frame_json(request));
  EXPECT_EQ(run.out, frame(R"({"success":true,"type":"setColorsResult"})"));

  // The three stored palettes keep their places and the unknown id is added at the end. "p1" is
  // rewritten in place: its revision goes from 7 to 8 and its `createdBy` stays "X", while
  // `modifiedBy` takes the deviceId from the seeded sync settings.
  json store = json::parse(read_file(box.store()));
  EXPECT_EQ(store["corvella_active_template"], "new");
  EXPECT_EQ(store["corvella_settings"], json({{"theme", "dark"}}));
  const json& list = store["corvella_templates"];
  // An assertion that ends the test, because the lines below index up to list[3].
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["name"], "Sea");
  EXPECT_EQ(list[0]["revision"], 8);
  EXPECT_EQ(list[0]["modifiedBy"], "DEV-1");
  EXPECT_EQ(list[0]["createdBy"], "X");
  // The next test expects the same hash for a palette with the same id, name and colours but
  // another lock state, revision and writer. The hash must therefore not depend on those three.
  EXPECT_EQ(list[0]["contentHash"], "19e20417177d8bcf632fb73669ac9b108678cc7315d0065665dff25fac5b2632");
  // The deleted palette is missing from the message, as the extension is not sent it, and must
  // still stay in the store as a deleted entry.
  EXPECT_EQ(list[1]["id"], "gone");
  EXPECT_EQ(list[3]["id"], "new");
  // A name that is not text is stored as an empty string; the save is not refused for it.
  EXPECT_EQ(list[3]["name"], "");
  EXPECT_EQ(list[3]["revision"], 1);
  // Integers sent by the extension are stored as floating-point times.
  const std::string text = read_file(box.store());
  // Searched in the text because parsed JSON numbers compare by value: 1800000000000 and
  // 1800000000000.0 would be equal there, and the check would prove nothing.
  EXPECT_NE(text.find(R"("corvella_last_modified": 1800000000000.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("createdAt": 1800000000000.0)"), std::string::npos);
  // The previous store became the backup.
  EXPECT_EQ(json::parse(read_file(box.data_folder() / "storage.json.bak")),
            json::parse(kSeededStore));
}

// With no store there is no sync configuration to take a device id from, so both writer fields
// read "chrome-host". The creation and change times come from the message's `lastModified`, and
// the palette's missing lock becomes false.
TEST(HostRequests, SetColorsOnAFreshStoreWritesTheStoredForm) {
  HostSandbox box;
  HostRun run = run_host(box, frame(std::string(
      R"({"type":"setColors","activeTemplateId":"p1","lastModified":1734567890123,"templates":[)"
      R"({"id":"p1","name":"Sea","colors":[{"id":"a1","name":"Blue","hex":"#0000FF","isLocked":true,"dividerBefore":true,"dividerLabel":""}]}]})")));
  EXPECT_EQ(run.out, frame(R"({"success":true,"type":"setColorsResult"})"));
  // The whole text is compared, which fixes the key order, the indent of two spaces, the explicit
  // nulls and the lack of a final line feed. A change to the written form fails here even if the
  // parsed content stays equal.
  EXPECT_EQ(read_file(box.store()), R"({
  "corvella_active_template": "p1",
  "corvella_last_modified": 1734567890123.0,
  "corvella_templates": [
    {
      "colors": [
        {
          "dividerBefore": true,
          "dividerLabel": "",
          "hex": "#0000FF",
          "id": "a1",
          "isLocked": true,
          "name": "Blue"
        }
      ],
      "contentHash": "19e20417177d8bcf632fb73669ac9b108678cc7315d0065665dff25fac5b2632",
      "createdAt": 1734567890123.0,
      "createdBy": "chrome-host",
      "deleted": false,
      "deletedAt": null,
      "deletedBy": null,
      "id": "p1",
      "isLocked": false,
      "lastModified": 1734567890123.0,
      "modifiedBy": "chrome-host",
      "name": "Sea",
      "revision": 1
    }
  ]
})");
}

TEST(HostRequests, SetColorsSaysFalseWhenNothingWasStored) {
  json too_many = json::array();
  // 501 is the smallest count over the limit of 500 named in the expected message.
  for (int i = 0; i < 501; ++i) too_many.push_back({{"id", std::to_string(i)}, {"name", "P"}});
  // Four digits are refused here, whereas the three-digit "#123" is stored in
  // SyncRequestTellsWhenNothingWasStored.
  json bad_hex = {{{"id", "a"}, {"colors", {{{"hex", "#abcd"}}}}}};
  struct Case {
    const char* label;
    json templates;
    bool block_write;
    std::string why;  // the start of the reply's "error"
  };
  const std::vector<Case> cases = {
      {"501 palettes", too_many, false, "Your palettes were not saved: one save can hold at most 500 palettes"},
      {"a bad colour", bad_hex, false, "Your palettes were not saved: a colour is not a hex colour such as #1A2B3C"},
      {"templates not an array", json::object(), false, "Your palettes were not saved: the message holds no list of palettes"},
      {"the write fails", json::array({{{"id", "a"}, {"name", "A"}}}), true, "Your palettes were not saved: Write error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HostSandbox box;
    // Seeded before the limit is set: the seed is longer than 16 bytes, and the test's own write
    // would fail too.
    write_file(box.store(), kSeededStore);
    // A disk that takes no more bytes: the host inherits a file size limit of 16 bytes.
    struct rlimit usual {};
    ::getrlimit(RLIMIT_FSIZE, &usual);
    // The limit and the ignored signal are set in the test process because a child inherits both.
    // Without ignoring SIGXFSZ, the host would be killed at the limit; with it, the write fails
    // and can be reported. The limit applies to files and not to pipes, so the reply still gets
    // through.
    if (c.block_write) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit is lowered. The hard limit stays as it was, since a process without
      // privileges could not raise it again afterwards.
      const struct rlimit tiny {16, usual.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    HostRun run = run_host(box, frame_json(json{{"type", "setColors"}, {"templates", c.templates}}));
    ::setrlimit(RLIMIT_FSIZE, &usual);
    auto bodies = split_frames(run.out);
    ASSERT_EQ(bodies.size(), 1u);
    json reply = json::parse(bodies[0]);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["type"], "setColorsResult");
    // Only the start is compared, as a write error goes on with details from the system.
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(c.why)) << reply["error"];
    // Compared as text: even a rewrite with the same content in another layout would count as a
    // change.
    EXPECT_EQ(read_file(box.store()), kSeededStore);
  }
}

// A file system of 1 MiB in memory, mounted for the test and filled on request (root only).
class SmallDisk {
 public:
  // A folder that can't be made throws, but a refused mount is only recorded in `mounted_`, so
  // that the test can skip itself when it lacks the rights.
  SmallDisk() {
    std::string pattern = (fs::temp_directory_path() / "corvella-small-disk-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    mounted_ = ::mount("corvella-test", folder_.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
  }
  ~SmallDisk() {
    // Unmounting comes before the removal, because a folder that is still a mount point can't be
    // removed. MNT_DETACH takes it out of the tree at once even if something still has a file open
    // there.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    // The form with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  bool mounted() const { return mounted_; }
  const fs::path& folder() const { return folder_; }
  // Writes a file until the disk takes no more.
  void fill() {
    int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    // A partly written block still counts as progress, and the loop ends at the first write that
    // stores nothing. At 4096 bytes a block, 1 MiB takes at most 256 rounds.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  void make_room() { fs::remove(folder_ / "filler"); }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// "chrome" wins a syncRequest only when its palettes were stored. A full disk, a write the
// system refuses and palettes that fail the checks are told as errors, the store stays as it
// was, and the host goes on answering: once there is room, the same request is stored.
TEST(HostRequests, SyncRequestTellsWhenNothingWasStored) {
  const json palettes = {{{"id", "x"}, {"name", "Ext"}, {"colors", {{{"hex", "#123"}, {"name", "Ink"}}}}}};
  // 500 is later than the 100.0 in the seeded store, so the extension's side wins by time and the
  // host has to attempt the write.
  const json request = {{"type", "syncRequest"}, {"lastModified", 500}, {"templates", palettes}};
  const std::string chrome = R"({"lastModified":500.0,"type":"syncResponse","winner":"chrome"})";
  const std::string seeded = R"({"corvella_last_modified":100.0,"corvella_templates":[{"id":"p1","name":"Desk"}]})";

  {
    // This part needs no root and comes first, so it is checked even where the disk part below is
    // skipped.
    SCOPED_TRACE("the system refuses the write");
    HostSandbox box;
    write_file(box.store(), seeded);
    struct rlimit usual {};
    ::getrlimit(RLIMIT_FSIZE, &usual);
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit tiny {16, usual.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    HostRun run = run_host(box, frame_json(request));
    ::setrlimit(RLIMIT_FSIZE, &usual);
    auto bodies = split_frames(run.out);
    ASSERT_EQ(bodies.size(), 1u);
    json reply = json::parse(bodies[0]);
    // A failed syncRequest is told with type "error" and a `message`, while a failed setColors
    // keeps its own reply type with `success` false and an `error` text.
    EXPECT_EQ(reply["type"], "error");
    EXPECT_TRUE(reply["message"].get<std::string>().starts_with("Your palettes were not saved: Write error: "))
        << reply["message"];
    EXPECT_EQ(read_file(box.store()), seeded);
  }

  SCOPED_TRACE("a full disk");
  // Declared before the sandbox and the host, so it is destroyed after them: the sandbox lives on
  // this disk and must not lose it first.
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  // The desktop program counts as running, which keeps one host alive for several messages. The
  // later success then comes from the very process that failed before.
  HostSandbox box(/*desktop_running=*/true, disk.folder());
  write_file(box.store(), seeded);
  // Filled only after the seed is written, which would otherwise find no room itself.
  disk.fill();
  HostProcess host(box.env());
  ASSERT_TRUE(host.send(request));
  std::optional<json> reply = host.read_json();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["type"], "error");
  EXPECT_NE((*reply)["message"].get<std::string>().find("Your palettes were not saved: Write error: "), std::string::npos);
  EXPECT_NE((*reply)["message"].get<std::string>().find("No space left on device"), std::string::npos);
  EXPECT_EQ(read_file(box.store()), seeded);
  // The same failure through setColors.
  ASSERT_TRUE(host.send({{"type", "setColors"}, {"templates", palettes}}));
  reply = host.read_json();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_EQ(read_file(box.store()), seeded);

  disk.make_room();
  ASSERT_TRUE(host.send(request));
  EXPECT_EQ(host.read_frame(), chrome);
  json store = json::parse(read_file(box.store()));
  // The new palette follows the seeded "p1" as the last entry, and the extension's time replaces
  // 100.0.
  EXPECT_EQ(store["corvella_templates"].back()["id"], "x");
  EXPECT_EQ(store["corvella_last_modified"], 500.0);
  host.close_input();
  EXPECT_EQ(host.wait(), 0);
}

// The page makes lower-case ids, switching sync on upper-cases them in the store, and the
// extension goes on sending the lower-case ones: every save updates the stored palette in place.
TEST(HostRequests, LowerCaseIdsUpdateAnUpperCasedStoreInPlace) {
  const std::vector<std::string> lower = {"6f1c2a9e-0b3d-4e5f-8a7b-1c2d3e4f5a6b", "a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d"};
  auto upper = [](std::string id) {
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF. Digits and hyphens come back unchanged.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
  };
  HostSandbox box(/*desktop_running=*/true);
  json stored = json::array();
  for (const std::string& id : lower) {
    // Revision 3 is the starting point for check(), which expects 3 + n after save number n.
    stored.push_back({{"id", upper(id)}, {"name", "Palette " + id.substr(0, 2)}, {"revision", 3},
                      {"colors", {{{"id", upper(id) + "-C"}, {"name", "Ink"}, {"hex", "#111111"}}}}});
  }
  write_file(box.store(), json{{"corvella_active_template", upper(lower[0])}, {"corvella_templates", stored}}.dump());

  // The extension's list as it holds it, with one colour edited at each save.
  auto save = [&](int n) {
    json templates = json::array();
    for (const std::string& id : lower) {
      // The number is appended as the last hex digit, so n must stay a single digit: 5 gives
      // "#000005", while 10 would give seven digits. The second palette is sent unchanged.
      templates.push_back({{"id", id}, {"name", "Palette " + id.substr(0, 2)},
                           {"colors", {{{"id", id + "-c"}, {"name", "Ink"}, {"hex", id == lower[0] ? "#00000" + std::to_string(n) : "#111111"}}}}});
    }
    // Odd saves go through setColors and even ones through syncRequest, so both paths have to
    // match ids regardless of case. The time grows with n, so a sync is newer than the save before
    // it and is not turned down.
    return json{{"type", n % 2 ? "setColors" : "syncRequest"}, {"activeTemplateId", lower[0]},
                {"lastModified", 1000 + n}, {"templates", templates}};
  };
  auto check = [&](int n) {
    json store = json::parse(read_file(box.store()));
    const json& list = store["corvella_templates"];
    ASSERT_EQ(list.size(), lower.size()) << "a palette was added";
    for (std::size_t i = 0; i < lower.size(); ++i) EXPECT_EQ(list[i]["id"], upper(lower[i]));
    EXPECT_EQ(list[0]["colors"][0]["hex"], "#00000" + std::to_string(n));
    // One step for each save: a skipped write, or one carried out twice, would break the count.
    // After save 4 the revision is 7.
    EXPECT_EQ(list[0]["revision"], 3 + n);
    // The request names the active palette in lower case, yet the store must keep the upper-case
    // form, or it would point to an id that no stored palette has.
    EXPECT_EQ(store["corvella_active_template"], upper(lower[0]));
  };
  // Several saves to one long-running host (which keeps the store in memory)…
  {
    HostProcess host(box.env());
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(host.send(save(n)));
      std::optional<json> reply = host.read_json();
      ASSERT_TRUE(reply);
      EXPECT_NE((*reply)["type"], "error") << *reply;
      check(n);
    }
    host.close_input();
    EXPECT_EQ(host.wait(), 0);
  }
  // …then to hosts started for one message each.
  box.set_desktop_running(false);
  // The numbering goes on from the first loop, since the expected revision counts all saves made
  // to this store.
  for (int n = 4; n <= 5; ++n) {
    SCOPED_TRACE(n);
    HostRun run = run_host(box, frame_json(save(n)));
    EXPECT_EQ(json::parse(split_frames(run.out).at(0)).value("type", ""), n % 2 ? "setColorsResult" : "syncResponse");
    check(n);
  }
  // The extension then reads the ids as stored.
  json status = json::parse(split_frames(run_host(box, frame(R"({"type":"getStatus"})")).out).at(0));
  EXPECT_EQ(status["activeTemplateId"], upper(lower[0]));
  EXPECT_EQ(status["templates"][1]["id"], upper(lower[1]));
}

// The extension wins when its time is equal to or later than the stored one, and a missing time
// counts as 0. Against a stored 100, a message with 99 gets the desktop's palettes back with
// winner "mac", and one with 100 is stored. With no time on either side, 0 against 0 goes to
// "chrome".
TEST(HostRequests, SyncRequestDecidesByTheStoredTime) {
  const json palettes = {{{"id", "x"}, {"name", "Ext"}, {"colors", json::array()}}};
  struct Case {
    const char* label;
    // No value means that the host starts without a store file.
    std::optional<std::string> store;
    json request;
    std::string reply;
    bool stored;
  };
  const std::string seeded = R"({"corvella_active_template":"p1","corvella_last_modified":100.0,"corvella_templates":[{"id":"p1","name":"Desk"}]})";
  const std::string desk_reply =
      R"({"activeTemplateId":"p1","lastModified":100.0,"templates":[{"colors":[],"id":"p1","isLocked":false,"name":"Desk"}],"type":"syncResponse","winner":"mac"})";
  const std::vector<Case> cases = {
      {"older extension", seeded, {{"type", "syncRequest"}, {"lastModified", 99}, {"templates", palettes}},
       desk_reply, false},
      {"equal times", seeded, {{"type", "syncRequest"}, {"lastModified", 100}, {"templates", palettes}},
       R"({"lastModified":100.0,"type":"syncResponse","winner":"chrome"})", true},
      {"no time against a stamped store", seeded, {{"type", "syncRequest"}, {"templates", palettes}},
       desk_reply, false},
      {"no time against an unstamped store", std::nullopt, {{"type", "syncRequest"}, {"templates", palettes}},
       R"({"lastModified":0.0,"type":"syncResponse","winner":"chrome"})", true},
      // Nothing stored: told so, never "chrome" won.
      {"newer but refused by the checks", seeded,
       {{"type", "syncRequest"}, {"lastModified", 200}, {"templates", {{{"colors", {{{"hex", "#ggg"}}}}}}}},
       R"({"message":"Your palettes were not saved: a colour is not a hex colour such as #1A2B3C","type":"error"})", false},
      {"newer without palettes", seeded, {{"type", "syncRequest"}, {"lastModified", 200}},
       R"({"message":"Your palettes were not saved: the message holds no list of palettes","type":"error"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HostSandbox box;
    if (c.store) write_file(box.store(), *c.store);
    HostRun run = run_host(box, frame_json(c.request));
    EXPECT_EQ(run.out, frame(c.reply));
    if (c.stored) {
      json store = json::parse(read_file(box.store()));
      EXPECT_EQ(store["corvella_templates"].back()["id"], "x");
      EXPECT_TRUE(store["corvella_last_modified"].is_number_float());
      // Also holds for the request without a time: the reply says 0.0, but the store must get a
      // real time, or the next request without one would win again.
      EXPECT_GT(store["corvella_last_modified"].get<double>(), 0.0);
    } else if (c.store) {
      EXPECT_EQ(read_file(box.store()), *c.store);
    } else {
      EXPECT_FALSE(fs::exists(box.store()));
    }
  }
}

// A damaged store kept aside by the desktop program (no store, no backup): the extension's
// reads and syncs are told so and write nothing; its own save of palettes starts a new store.
TEST(HostRequests, AKeptDamagedStoreIsReportedUntilTheExtensionSavesPalettes) {
  HostSandbox box;
  const fs::path kept = box.data_folder() / "storage.json.damaged-20260101T000000Z";
  // Cut off in the middle of a name, so it can't be parsed as JSON.
  const std::string damaged = R"({"corvella_templates": [{"id": "mine", "name": "My br)";
  write_file(kept, damaged);
  // Built as JSON and then dumped, so that the path is escaped and the keys are ordered as in the
  // host's reply.
  const std::string told = json{{"message", "storage.json could not be read. It was kept as " + kept.string() +
                                                "; nothing was written over it."},
                                {"type", "error"}}
                               .dump();
  const json palettes = {{{"id", "x"}, {"name", "Ext"}, {"colors", json::array()}}};
  // Both requests share one sandbox. The check that no store appeared also makes sure that the
  // second request meets the same state as the first.
  for (const json& request : {json{{"type", "getStatus"}},
                              json{{"type", "syncRequest"}, {"lastModified", 5}, {"templates", palettes}}}) {
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(run_host(box, frame_json(request)).out, frame(told));
    EXPECT_FALSE(fs::exists(box.store()));
  }
  EXPECT_EQ(run_host(box, frame_json(json{{"type", "setColors"}, {"templates", palettes}})).out,
            frame(R"({"success":true,"type":"setColorsResult"})"));
  // The new store begins with the extension's palette; nothing is recovered from the damaged file
  // into it.
  EXPECT_EQ(json::parse(read_file(box.store()))["corvella_templates"][0]["id"], "x");
  EXPECT_EQ(read_file(kept), damaged);
  // The kept file is still there, but once a store exists the host reads that one and reports
  // status normally again.
  EXPECT_NE(run_host(box, frame(R"({"type":"getStatus"})")).out.find(R"("type":"status")"), std::string::npos);
}

TEST(HostRequests, StoreFoundThroughHomeWhenTheDataVariableIsUnset) {
  HostSandbox box;
  fs::path data = box.root() / "home" / ".local" / "share" / "io.corvella.desktop";
  fs::create_directories(data);
  std::vector<std::string> env;
  // Everything but the data variable is passed on, so the host has to fall back to .local/share
  // below the home folder.
  for (auto& var : box.env())
    if (!var.starts_with("XDG_DATA_HOME=")) env.push_back(var);
  // The host is started in a folder of its own, so a data path wrongly taken as relative would
  // show up there and be caught by the last check.
  fs::create_directories(box.root() / "elsewhere");
  HostProcess host(env, box.root() / "elsewhere");
  host.send({{"type", "setColors"}, {"templates", {{{"id", "a"}, {"name", "A"}}}}});
  host.close_input();
  EXPECT_EQ(host.read_frame(), std::string(R"({"success":true,"type":"setColorsResult"})"));
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(fs::exists(data / "storage.json"));
  EXPECT_FALSE(fs::exists(box.root() / "elsewhere" / "io.corvella.desktop"));
}

TEST(HostRequests, WaitsForTheLockFile) {
  HostSandbox box;
  write_file(box.store(), kSeededStore);
  // The host must wait on this very file, so the name has to match the one it locks. The lock is
  // advisory: it holds back programs that ask for it, not plain reads and writes.
  int fd = open((box.data_folder() / "storage.json.lock").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  HostProcess host(box.env());
  host.send({{"type", "getStatus"}});
  EXPECT_EQ(host.read_frame(std::chrono::milliseconds(300)), std::nullopt);  // still waiting
  // Unlocked explicitly before closing. The lock belongs to the open file, so if a child had
  // inherited the descriptor, closing this copy alone would leave it held.
  flock(fd, LOCK_UN);
  close(fd);
  // Nothing is sent again: the reply belongs to the request that was held up. Input also stays
  // open, so the host ends here because it answers one message, not because its input ended.
  auto reply = host.read_json();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["type"], "status");
  EXPECT_EQ((*reply)["activeTemplateId"], "p1");
  EXPECT_EQ(host.wait(), 0);
}

// A copy of sleep named corvella, run as `uid` (root only), ended with the test.
class DesktopStandIn {
 public:
  explicit DesktopStandIn(uid_t uid) {
    std::string pattern = (fs::temp_directory_path() / "corvella-stand-in-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    // mkdtemp makes a folder that only its owner may enter. The other user needs read and execute
    // rights to start the copy inside it.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // The name of the copy matters, because the kernel takes a process's name in /proc from the
    // file it executes.
    fs::copy_file("/bin/sleep", folder_ / "corvella");
    pid_ = fork();
    if (pid_ == 0) {
      // The group is changed first, since after giving up root the process may no longer change
      // it. A failure ends the child through _exit, which skips the exit handlers and buffers it
      // shares with the test.
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(127);
      const std::string program = (folder_ / "corvella").string();
      execl(program.c_str(), "corvella", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~DesktopStandIn() {
    // The check matters beyond tidiness: after a failed fork the value is -1, and kill with -1
    // signals all processes the caller may reach. The wait afterwards keeps the killed child from
    // staying behind as a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  pid_t pid() const { return pid_; }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
};

// Only this user's desktop program counts as running: another user's shares no store with this
// user's browser. The process table holds the real processes (linked from /proc), so that no
// other program of the machine takes part.
TEST(HostRequests, AnotherUsersDesktopProgramDoesNotCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  for (const bool same_user : {false, true}) {
    SCOPED_TRACE(same_user ? "this user's" : "another user's");
    HostSandbox box;
    DesktopStandIn stand_in(same_user ? ::getuid() : 65534);
    ASSERT_GT(stand_in.pid(), 0);
    const fs::path entry = fs::path("/proc") / std::to_string(stand_in.pid());
    // Its name once it has started the copy.
    for (int i = 0; i < 500 && read_file(entry / "comm") != "corvella\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Between fork and exec the child still carries the test's name. The loop above gives it up to
    // 5 seconds (500 times 10 ms) to change, and without that wait the host might look too early
    // and find no desktop program.
    ASSERT_EQ(read_file(entry / "comm"), "corvella\n");
    fs::create_directory_symlink(entry, box.root() / "proc" / std::to_string(stand_in.pid()));
    // Running: the host stays for the second message; not running: it answers one and ends.
    HostRun run = run_host(box, frame(R"({"type":"getStatus"})") + frame(R"({"type":"ping"})"));
    auto bodies = split_frames(run.out);
    ASSERT_GE(bodies.size(), 1u);
    // Both results follow from the same finding: the flag in the status reply, and the number of
    // replies, which shows the mode the host chose.
    EXPECT_EQ(json::parse(bodies[0])["isRunning"], same_user);
    EXPECT_EQ(bodies.size(), same_user ? 2u : 1u);
  }
}

// ---- long-running mode ----

TEST(HostLongRunning, AnswersUntilAMalformedFrame) {
  HostSandbox box(/*desktop_running=*/true);
  write_file(box.store(), kSeededStore);
  // The zero-length frame stands between two good requests. The first is answered, the malformed
  // one ends the host with status 0, and the ping behind it gets no reply.
  HostRun run = run_host(box, frame(R"({"type":"getStatus"})") + raw_prefix(0) + frame(R"({"type":"ping"})"));
  EXPECT_EQ(run.status, 0);
  auto bodies = split_frames(run.out);
  ASSERT_EQ(bodies.size(), 1u);
  json status = json::parse(bodies[0]);
  EXPECT_EQ(status["type"], "status");
  EXPECT_EQ(status["isRunning"], true);
}

TEST(HostLongRunning, AnswersEveryMessageUntilInputEnds) {
  HostSandbox box(true);
  std::string input;
  for (int i = 0; i < 3; ++i) input += frame(R"({"type":"ping"})");
  HostRun run = run_host(box, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, frame(kPongBody) + frame(kPongBody) + frame(kPongBody));
}

TEST(HostLongRunning, PushesAChangeMadeByAnotherProcess) {
  HostSandbox box(true);
  write_file(box.store(), kSeededStore);
  HostProcess host(box.env());
  // The answered ping proves that the host is up before the waiting time starts; sleeping alone
  // would also count the time the process takes to start.
  ASSERT_TRUE(host.send({{"type", "ping"}}));
  ASSERT_EQ(host.read_frame(), kPongBody);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the start's quiet period

  // Another writer replaces the store the way every writer does: a complete file, then a rename.
  const std::string changed =
      R"({"corvella_active_template":"q","corvella_last_modified":5.0,"corvella_templates":[{"id":"q","name":"Pushed"}]})";
  write_file(box.data_folder() / "storage.json.tmp", changed);
  fs::rename(box.data_folder() / "storage.json.tmp", box.store());
  // No request is open at this point, so the frame can only be a push. It carries the palettes in
  // the shape of a status reply, but with type "colors".
  EXPECT_EQ(host.read_frame(),
            std::string(R"({"activeTemplateId":"q","lastModified":5.0,"templates":[{"colors":[],"id":"q","isLocked":false,"name":"Pushed"}],"type":"colors"})"));

  // The host's own write is not echoed back: the next message is the reply to the ping after it.
  ASSERT_TRUE(host.send({{"type", "setColors"}, {"templates", {{{"id", "z"}, {"name", "Z"}}}}}));
  EXPECT_EQ(host.read_frame(), std::string(R"({"success":true,"type":"setColorsResult"})"));
  ASSERT_TRUE(host.send({{"type", "ping"}}));
  EXPECT_EQ(host.read_frame(), kPongBody);
  host.close_input();
  // Reads on to the end of the output, so a late echo of the host's own write would be noticed as
  // well.
  EXPECT_EQ(host.read_rest(), "");
  EXPECT_EQ(host.wait(), 0);
}

// ---- two processes on one store ----

TEST(HostTwoProcesses, NoTornFileAndNoLostPalette) {
  HostSandbox box;
  // The settings key exists from the start, so the loop below can demand it in every read, even
  // before the tool's first write.
  write_file(box.store(), R"({"corvella_settings":{"n":0}})");
  // These three are shared between the two threads: the main one sets `done`, the other one
  // reports how far the tool has come.
  std::atomic<bool> done{false};
  std::atomic<int> tool_runs{0};
  std::atomic<int> last_tool_value{0};
  std::thread other([&] {
    // The store tool sets another key in a loop while the host saves palettes.
    int n = 0;
    while (!done.load()) {
      // `n` rises on each round, even if the run then fails. Only a run that ends with status 0 is
      // recorded, so `last_tool_value` names a value that reached the store.
      std::string arg = json{{"corvella_settings", {{"n", ++n}}}}.dump();
      pid_t pid;
      std::string tool = CORVELLA_STORETOOL_BINARY;
      char* argv[] = {tool.data(), const_cast<char*>("set"), arg.data(), nullptr};
      auto env = box.env();
      std::vector<char*> envp;
      // The pointers refer to the strings in `env`, which must therefore live until the spawn has
      // returned. The list ends with a null pointer, as the call requires.
      for (auto& v : env) envp.push_back(v.data());
      envp.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        // Waiting for each run keeps the tool's writes in order, with one tool process at a time;
        // otherwise an older value could land last.
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          tool_runs.fetch_add(1);
          last_tool_value = n;
        }
      }
      posix_spawn_file_actions_destroy(&actions);
    }
  });

  box.set_desktop_running(true);  // one host answering every message
  HostProcess host(box.env());
  const int kPalettes = 60;
  for (int i = 0; i < kPalettes; ++i) {
    json palette = {{"id", "p" + std::to_string(i)}, {"name", "Palette " + std::to_string(i)}};
    // Each message carries a single palette, so the list can grow to 60 only if the host merges
    // with what is stored.
    ASSERT_TRUE(host.send({{"type", "setColors"}, {"templates", {palette}}}));
    ASSERT_EQ(host.read_frame(), std::string(R"({"success":true,"type":"setColorsResult"})"));
    // Every read in between sees a whole store.
    json now = json::parse(read_file(box.store()));
    EXPECT_TRUE(now.contains("corvella_settings"));
  }
  host.close_input();
  EXPECT_EQ(host.wait(), 0);
  // Set only after the host has ended, so the tool competes with it to the last save. After the
  // join no writer is left, and the checks below read a store that no longer changes.
  done = true;
  other.join();
  // Without one successful run of the tool there was no competition, and the checks below would
  // pass without proving anything.
  EXPECT_GT(tool_runs.load(), 0);

  json store = json::parse(read_file(box.store()));
  // A host that wrote back settings read before the tool's latest write would leave an older
  // number here. The count of palettes checks the opposite loss, a tool run overwriting a palette
  // just saved.
  EXPECT_EQ(store["corvella_settings"]["n"], last_tool_value.load());  // the tool's last write kept
  ASSERT_EQ(store["corvella_templates"].size(), static_cast<std::size_t>(kPalettes));
  for (int i = 0; i < kPalettes; ++i) EXPECT_EQ(store["corvella_templates"][i]["id"], "p" + std::to_string(i));
  // A temporary file still present would mean that some write stopped before its rename.
  EXPECT_FALSE(fs::exists(box.data_folder() / "storage.json.tmp"));
}

}  // namespace
}  // namespace corvella::test
