// The configuration record, the update key, the default icon and the permission set.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "config/app_config.h"
#include "config/permissions.h"

namespace corvella {
namespace {

// Pins down the fixed values the desktop program relies on, mostly by comparing them with
// literals, so an intended change to one of them has to be made here as well. The configuration
// tests start from app_config() and follow its version and key texts through parsing and decoding.
// The icon test samples single pixels instead of comparing a whole image. The permission tests
// look first at the grant list itself, then at the decisions operation_allowed() makes, and last
// at how window labels are matched. No test leaves state behind for another.
TEST(AppConfig, IdentityWindowAndServices) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Corvella");
  EXPECT_EQ(c.version, "6.3.0");
  EXPECT_EQ(c.identifier, "io.corvella.desktop");
  const WindowConfig& w = c.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvella");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(760, 96));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(400, 52));
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.shadow);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_FALSE(w.drop_handled_by_shell);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_FALSE(w.incognito);

  // Kept as a non-const value on purpose: indexing a missing key then gives null, whose size is 0,
  // so the size check below fails cleanly. On a const json a missing key is undefined behaviour.
  nlohmann::json plugins = plugin_config();
  EXPECT_EQ(plugins["deep-link"], nlohmann::json::parse(R"({"desktop":{"schemes":["corvella"]}})"));
  ASSERT_EQ(plugins["updater"]["endpoints"].size(), 1u);
  const std::string endpoint = plugins["updater"]["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  // The ending is 20 characters long, so the host may change without breaking this while the path
  // may not. An endpoint shorter than that would make the subtraction wrap and substr throw.
  EXPECT_EQ(endpoint.substr(endpoint.size() - 20), "/updates/update.json");
}

TEST(AppConfig, PolicyLineAndScriptHash) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src ipc: http://ipc.localhost");
  const std::string hash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
  // Searching for the whole stretch proves the place as well as the presence: the quoted hash has
  // to stand inside script-src, after 'self' and before style-src.
  EXPECT_NE(content_security_policy({hash}).find("script-src 'self' " + hash + "; style-src"), std::string::npos);
}

TEST(AppConfig, UpdateKeyIsAWholeMinisignPublicKeyFile) {
  const std::string& b64 = app_config().update_pubkey;
  ASSERT_EQ(b64.size(), 152u);
  std::string file(b64.size(), '\0');
  size_t len = 0;
  // With no end pointer given, libsodium fails if characters are left over, so 0 means the whole
  // text was decoded. Decoding shrinks the text, so a buffer of the encoded length is enough.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), b64.c_str(), b64.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(len);
  const std::string comment = "untrusted comment: minisign public key ";
  ASSERT_EQ(file.rfind(comment, 0), 0u);
  const std::string key_id = file.substr(comment.size(), 16);
  auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string key_line = file.substr(newline + 1, 56);
  // A minisign key line begins with the bytes "Ed". Their first twelve bits, 010001 and 010110,
  // are R and W in base64.
  EXPECT_EQ(key_line.rfind("RW", 0), 0u) << "Ed25519 key line";
  // The key line's bytes 2..9 are the key id, little-endian.
  unsigned char raw[42];
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key_line.c_str(), key_line.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // 2 bytes of algorithm, 8 of key id and 32 of key; 56 characters times 3/4 gives 42 with no
  // padding.
  ASSERT_EQ(len, 42u);
  char id[17];
  // Reads from raw[9] down to raw[2], turning the little-endian id into the order the comment
  // prints. Each call writes two digits and a NUL that the next call overwrites; the last NUL
  // lands in id[16].
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", raw[9 - i]);
  EXPECT_EQ(key_id, std::string(id));
}

TEST(AppConfig, VersionParsing) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Exactly three unsigned numbers with nothing around them: a missing, extra or empty part, a
  // sign or a trailing space is refused.
  for (const Case& c : {Case{"6.3.0", true}, Case{"10.20.30", true}, Case{"6.3", false}, Case{"6.3.0.1", false},
                        Case{"6.3.x", false}, Case{"-6.3.0", false}, Case{"6..0", false}, Case{"", false},
                        Case{"6.3.0 ", false}}) {
    EXPECT_EQ(parse_version(c.text).ok(), c.ok) << c.text;
  }
  auto v = parse_version(app_config().version);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(std::make_tuple(v->major, v->minor, v->patch), std::make_tuple(6, 3, 0));
}

TEST(AppConfig, DefaultIconIsARoundedTileWithThreeBlocks) {
  const auto& px = default_window_icon();
  ASSERT_EQ(px.size(), 1024u);
  // Pixels lie row by row, four bytes each with alpha last: at(8, 2) starts at byte (2 * 16 + 8) *
  // 4 = 160.
  auto at = [&](int x, int y) { return &px[(y * kIconSize + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(at(x, y)[3], 0) << "corner";
  int partial = 0;
  for (int i = 0; i < kIconSize; ++i) partial += at(i, 0)[3] > 0 && at(i, 0)[3] < 255;
  EXPECT_GT(partial, 0) << "soft top edge";
  EXPECT_EQ(at(8, 2)[3], 255);
  EXPECT_GT(at(8, 2)[0], 0xF0) << "off-white tile";
  const unsigned char* coral = at(3, 8);
  const unsigned char* yellow = at(7, 8);
  const unsigned char* mint = at(12, 8);
  EXPECT_GT(coral[0], coral[1]);
  EXPECT_GT(coral[0], coral[2]);
  EXPECT_GT(yellow[0], yellow[2]);
  EXPECT_GT(yellow[1], yellow[2]);
  EXPECT_GT(mint[1], mint[0]);
}

TEST(Permissions, GrantSetSizeAndDuplicates) {
  // 101 plus app|shortcut, through which the page learns which toggle shortcut was registered,
  // and the screen eyedropper's two calls and the read of a dropped file.
  EXPECT_EQ(granted_operation_count(), 105u);
  std::map<std::string, int> times;
  for (const Grant& g : permission_grants()) {
    ++times[g.operation];
    EXPECT_TRUE(g.local_only);
    EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
  }
  for (const char* twice : {"window|inner_size", "window|outer_position", "window|is_visible",
                            "window|is_always_on_top", "event|listen"}) {
    EXPECT_EQ(times[twice], 2) << twice;
  }
  int window_ops = 0;
  // The map has one entry per operation, so one granted twice still adds 1 to this count.
  for (const auto& [op, n] : times) window_ops += op.rfind("window|", 0) == 0;
  EXPECT_EQ(window_ops, 36);
}

TEST(Permissions, CheckOnEveryCall) {
  struct Case {
    const char* op;
    CallerContext context;
    const char* label;
    bool allowed;
  };
  // An operation passes only if it is granted and both the context and the label fit. The "main2"
  // row shows that the label is compared whole, not as a prefix.
  const Case cases[] = {
      {"window|set_size", CallerContext::Local, "main", true},
      {"window|start_dragging", CallerContext::Local, "main", true},
      {"window|available_monitors", CallerContext::Local, "main", true},
      {"window|inner_size", CallerContext::Local, "main", true},
      {"dialog|open", CallerContext::Local, "main", true},
      {"dialog|save", CallerContext::Local, "main", true},
      {"fs|write_text_file", CallerContext::Local, "main", true},
      {"event|listen", CallerContext::Local, "main", true},
      {"app|version", CallerContext::Local, "main", true},
      {"app|shortcut", CallerContext::Local, "main", true},
      {"eyedropper|pick", CallerContext::Local, "main", true},
      {"drop|read", CallerContext::Local, "main", true},
      {"eyedropper|pick", CallerContext::Remote, "main", false},
      {"window|set_title", CallerContext::Local, "main", false},
      {"window|create", CallerContext::Local, "main", false},
      {"window|set_decorations", CallerContext::Local, "main", false},
      {"window|set_ignore_cursor_events", CallerContext::Local, "main", false},
      {"dialog|message", CallerContext::Local, "main", false},
      {"dialog|ask", CallerContext::Local, "main", false},
      {"fs|read_text_file", CallerContext::Local, "main", false},
      {"fs|remove", CallerContext::Local, "main", false},
      {"app|show", CallerContext::Local, "main", false},
      {"updater|check", CallerContext::Local, "main", false},
      {"global-shortcut|register", CallerContext::Local, "main", false},
      {"window|set_size", CallerContext::Remote, "main", false},
      {"window|set_size", CallerContext::Local, "other", false},
      {"window|set_size", CallerContext::Local, "main2", false},
      {"window|set_size", CallerContext::Local, "", false},
      {"storage_get", CallerContext::Local, "main", false},  // program commands are not in this set
  };
  for (const Case& c : cases) {
    EXPECT_EQ(operation_allowed(c.op, c.context, c.label), c.allowed) << c.op << " " << c.label;
  }
}

TEST(Permissions, WindowPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A pattern has to cover the whole label, and case counts. A star stands for a run of
  // characters, a question mark for one.
  for (const Case& c : {Case{"main", "main", true}, Case{"main", "Main", false}, Case{"main", "mainx", false},
                        Case{"*", "anything", true}, Case{"ma*", "main", true}, Case{"m?in", "main", true},
                        Case{"*n", "main", true}, Case{"*x", "main", false}, Case{"", "", true}}) {
    EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
  }
}

}  // namespace
}  // namespace corvella
