// The shell services' rules without a window: URL parsing and palette links, the link
// inbox hand-off, the navigation guard, the scheme entry and the host manifests.
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <sodium.h>

#include <map>
#include <optional>
#include <set>

#include "config/app_config.h"
#include "registration/autostart.h"
#include "links/deep_links.h"
#include "updates/minisign.h"
#include "updates/update_install.h"
#include "updates/update_manifest.h"
#include "registration/native_host_registration.h"
#include "links/navigation_guard.h"
#include "registration/scheme_registration.h"
#include "links/single_instance.h"
#include "tray/toggle_press_rule.h"
#include "links/url_text.h"
#include "storage/diagnostics.h"

namespace fs = std::filesystem;
using namespace corvella;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives "", the same as an empty
// one, so a test that must tell the two apart asks fs::exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders first and replaces what the file held. The stream is a temporary, so it
// is flushed and closed before the function returns and a program started next sees the full text.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own for one test, removed with its contents when the test leaves scope. Declare
// it before the processes and connections that use it: destruction runs in reverse, so they end
// while the folder still exists.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a mutable
    // string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "corvella-services-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code these calls report failure instead of throwing, as a throw from a
    // destructor would end the whole test run.
    std::error_code ec;
    // The owner's rights are added back first, so that a test that took them from the folder
    // itself does not stop remove_all from emptying it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// Collects what the code under test logs while the object lives. The sink holds the object's
// address, so the object must stay where it was made, and the destructor puts an empty sink in its
// place before the vector goes.
struct RecordCapture {
  std::vector<LogRecord> records;
  RecordCapture() {
    set_log_sink([this](const LogRecord& r) { records.push_back(r); });
  }
  ~RecordCapture() { set_log_sink({}); }
};

}  // namespace

// Expected texts come from node's URL (desktop/tests/data/make_url_cases.mjs).
TEST(PaletteLinks, ParseAndSerialiseAsTheUrlStandardDoes) {
  nlohmann::json cases = nlohmann::json::parse(read_file(CORVELLA_URL_CASES));
  // An empty table would let the loop below pass without checking anything, so the size is
  // asserted first.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    SCOPED_TRACE(input);
    auto url = parse_url(input);
    // A null href marks an input that the parser must refuse. There is then no URL to compare, so
    // the case ends here.
    if (c["href"].is_null()) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href, c["href"].get<std::string>());
    // Checked apart from href: a text can be a valid URL, serialised as expected, and still not be
    // a palette link.
    EXPECT_EQ(is_palette_link(*url), c["accepted"].get<bool>());
  }
}

// The list must hold one single argument. A second one, whatever it is, gives an empty result and
// not the first link, and so does a URL of another scheme or a text that does not parse.
TEST(PaletteLinks, OnlyOneArgumentOfTheSchemeIsADeepLink) {
  EXPECT_EQ(deep_link_urls({"corvella://import#a"}).size(), 1u);
  EXPECT_EQ(deep_link_urls({"CORVELLA://other#a"}).size(), 1u);  // the scheme's; not a palette link
  EXPECT_TRUE(deep_link_urls({}).empty());
  EXPECT_TRUE(deep_link_urls({"corvella://import#a", "more"}).empty());
  EXPECT_TRUE(deep_link_urls({"https://import/#a"}).empty());
  EXPECT_TRUE(deep_link_urls({"not a url"}).empty());
}

// The inbox has two phases. Until the first take() links are held and nothing is delivered; from
// then on a link goes straight to the delivery function. Nine links against a limit of eight show
// that the newest is dropped, not the oldest.
TEST(PaletteLinks, NineLinksBeforeTheTakeKeepTheFirstEightThenEachIsDelivered) {
  PaletteLinkInbox inbox;
  std::vector<std::string> delivered;
  PaletteLinkDelivery deliver = [&](const std::string& link) { delivered.push_back(link); };
  for (int i = 1; i <= 9; ++i) {
    handle_palette_links(inbox, deliver, {*parse_url("corvella://import#" + std::to_string(i))});
  }
  // A URL of the right scheme that is not a palette link is neither delivered nor found in what
  // take() returns.
  handle_palette_links(inbox, deliver, {*parse_url("corvella://elsewhere#x")});
  EXPECT_TRUE(delivered.empty());
  std::vector<std::string> expected;
  for (int i = 1; i <= 8; ++i) expected.push_back("corvella://import#" + std::to_string(i));
  EXPECT_EQ(inbox.take(), expected);
  // The first take() emptied the inbox, so a link is handed out once.
  EXPECT_TRUE(inbox.take().empty());
  // The scheme is lowercased in the delivered text, while the host keeps its capitals, as the URL
  // standard has it for a scheme it does not list as special. The link is accepted all the same.
  handle_palette_links(inbox, deliver, {*parse_url("CORVELLA://IMPORT#late")});
  EXPECT_EQ(delivered, std::vector<std::string>{"corvella://IMPORT#late"});
}

// The payload must be a JSON array of palette link texts, with blanks around it allowed. One bad
// element, text after the array, or a lone string delivers nothing, not even the good link that
// stood before the bad part.
TEST(PaletteLinks, ANotificationPayloadIsTakenWholeOrNotAtAll) {
  struct Case {
    const char* payload;
    std::vector<std::string> delivered;
  } cases[] = {
      {R"([])", {}},
      {R"( ["corvella://import#a", "corvella://import#b"] )", {"corvella://import#a", "corvella://import#b"}},
      {R"(["corvella://import#a", "not a url"])", {}},
      {R"(["corvella://import#a", 5])", {}},
      {R"(["corvella://import#a"] x)", {}},
      {R"("corvella://import#a")", {}},
      {R"(not json)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // A fresh inbox for each case, taken once at the start, so that links go to the delivery
    // function at once instead of being held.
    PaletteLinkInbox inbox;
    (void)inbox.take();
    std::vector<std::string> delivered;
    on_deep_link_event(inbox, [&](const std::string& link) { delivered.push_back(link); }, c.payload);
    EXPECT_EQ(delivered, c.delivered);
  }
}

TEST(NavigationGuard, AllowsThePageLocalHostsAndBlankOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"corvella-app://localhost/index.html", true},
      {"corvella-app://anything/else?x#y", true},
      {"about:blank", true},
      {"about:blank?", false},
      {"about:blank#top", false},
      {"about:srcdoc", false},
      {"http://localhost:1420/x?y#z", true},
      {"https://LOCALHOST/", true},
      {"http://ipc.localhost/cmd", true},
      {"http://user:pw@localhost:99/", true},
      {"http://localhost./", false},
      {"http://localhost.evil.example/", false},
      {"http://localhostx/", false},
      {"http://127.0.0.1/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"blob:corvella-app://localhost/1", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Made anew for each case, so the counts below speak of one call.
    RecordCapture capture;
    EXPECT_EQ(navigation_guard(c.url), c.allowed);
    if (c.allowed) {
      EXPECT_TRUE(capture.records.empty());
    } else {
      // A refusal logs exactly one warning. This has to be an ASSERT, because the next lines read
      // records[0].
      ASSERT_EQ(capture.records.size(), 1u);
      EXPECT_EQ(capture.records[0].level, LogLevel::warn);
      EXPECT_EQ(capture.records[0].target, "app_lib");
      // rfind with position 0 asks whether the text starts with the prefix; what follows the
      // prefix is left open.
      EXPECT_EQ(capture.records[0].text.rfind("Refused to navigate away from the bar: ", 0), 0u);
    }
  }
}

// The bytes are pinned whole: keys in alphabetical order, two-space indents and no newline after
// the last brace.
TEST(NativeHost, ManifestBytesAreExact) {
  const std::string expected =
      "{\n"
      "  \"allowed_origins\": [\n"
      "    \"chrome-extension://fekohlicmaghkamfhjnmhkngknhlpcgm/\",\n"
      "    \"chrome-extension://jjcakkblmcedjmfchdhnfljcaklkimmj/\"\n"
      "  ],\n"
      "  \"description\": \"Corvella Native Messaging Host\",\n"
      "  \"name\": \"io.corvella.corvella\",\n"
      "  \"path\": \"/opt/Caf\xC3\xA9 \xEF\xBF\xBD\\\"x\\\\/corvella-host\",\n"
      "  \"type\": \"stdio\"\n"
      "}";
  // The path mixes three cases. C3 A9 is valid UTF-8 and stays as it is; the lone byte FF is not,
  // and becomes EF BF BD, the replacement character; the quote and the backslash are escaped for
  // JSON.
  EXPECT_EQ(native_host_manifest_text("/opt/Caf\xC3\xA9 \xFF\"x\\/corvella-host"), expected);
}

TEST(NativeHost, ManifestsAreWrittenOnlyWhenTheHostStandsBesideTheProgram) {
  TempDir temp;
  // The browser folders are looked up under this folder and not in the home of whoever runs the
  // test.
  const fs::path config = temp.path / "config";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path data = temp.path / "data";
  fs::create_directories(data);
  const fs::path program = temp.path / "bin" / "corvella";
  write_file(program, "");
  // The first manifest lies in the data folder passed as an argument, the other two under
  // XDG_CONFIG_HOME.
  const fs::path files[] = {data / "io.corvella.corvella.json",
                            config / "google-chrome/NativeMessagingHosts/io.corvella.corvella.json",
                            config / "chromium/NativeMessagingHosts/io.corvella.corvella.json"};

  // No corvella-host stands beside the program yet, so none of the three files may appear.
  register_native_host(program, data);
  for (const fs::path& f : files) EXPECT_FALSE(fs::exists(f)) << f;

  write_file(program.parent_path() / "corvella-host", "");
  // The old text is longer than the new one. Writing over it without cutting the file would leave
  // a tail of x characters, and the comparison below would fail.
  write_file(files[0], std::string(5000, 'x'));  // a longer old manifest is replaced whole
  register_native_host(program, data);
  const std::string first = read_file(files[0]);
  EXPECT_EQ(first, *native_host_manifest_text(program.parent_path() / "corvella-host"));
  for (const fs::path& f : files) EXPECT_EQ(read_file(f), first) << f;
  // A second registration leaves the same bytes, so it can be repeated at each start.
  register_native_host(program, data);
  EXPECT_EQ(read_file(files[0]), first);
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SchemeRegistration, EntryAndDefaultHandlerKeepOtherAssociations) {
  TempDir temp;
  const fs::path data = temp.path / "data", config = temp.path / "config";
  // The list starts with a comment, a foreign association, an older handler for this scheme and a
  // second group. Only the older handler may change.
  write_file(config / "mimeapps.list",
             "# mine\n[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/corvella=old.desktop\n"
             "[Added Associations]\nimage/png=viewer.desktop;\n");
  ASSERT_TRUE(register_link_scheme("/opt/My Apps/corvella", data, config).ok());
  const std::string entry = read_file(data / "applications/io.corvella.desktop.desktop");
  // The path contains a space, so it is quoted, while %u, the place of the link, stays outside the
  // quotes. The newlines on both sides of the searched text pin the whole line.
  EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/corvella\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/corvella;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);
  const std::string list = read_file(config / "mimeapps.list");
  EXPECT_NE(list.find("# mine"), std::string::npos) << list;
  EXPECT_NE(list.find("text/html=browser.desktop"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/corvella=io.corvella.desktop.desktop"), std::string::npos);
  // In this list the older handler is replaced. The MIME cache in the next test differs: there the
  // entry is added behind the others.
  EXPECT_EQ(list.find("old.desktop"), std::string::npos);
  EXPECT_NE(list.find("image/png=viewer.desktop;"), std::string::npos);

  EXPECT_NE(entry.find("\nIcon=io.corvella.desktop\n"), std::string::npos);
  // The file's name without .svg is the value of the Icon key, which is how a desktop finds it in
  // the icon theme.
  const std::string icon = read_file(data / "icons/hicolor/scalable/apps/io.corvella.desktop.svg");
  EXPECT_EQ(icon.rfind("<svg ", 0), 0u) << icon;
  EXPECT_NE(icon.find("<rect "), std::string::npos);

  // The configuration folder does not exist yet and must not make the call fail. The data folder
  // is the same as before, so the entry is written again, now with a path that needs no quotes.
  ASSERT_TRUE(register_link_scheme("/usr/bin/corvella", data, temp.path / "fresh").ok());
  EXPECT_NE(read_file(data / "applications/io.corvella.desktop.desktop").find("\nExec=/usr/bin/corvella %u\n"),
            std::string::npos);

  // A file stands where the data folder should be, so nothing can be created below it. The failure
  // must come back as a status and not as an exception.
  write_file(temp.path / "blocked", "a file where the folder belongs");
  EXPECT_FALSE(register_link_scheme("/usr/bin/corvella", temp.path / "blocked", config).ok());
}

// The handler is found where GIO looks for the programs of a type: the applications folder's
// MIME cache, whose other lines stay; listing it again changes nothing.
TEST(SchemeRegistration, TheHandlerIsListedInTheMimeCache) {
  TempDir temp;
  const fs::path data = temp.path / "data", config = temp.path / "config";
  write_file(data / "applications/mimeinfo.cache",
             "[MIME Cache]\ntext/plain=editor.desktop;\nx-scheme-handler/corvella=other.desktop;\n");
  ASSERT_TRUE(register_link_scheme("/usr/bin/corvella", data, config).ok());
  const std::string cache = read_file(data / "applications/mimeinfo.cache");
  EXPECT_NE(cache.find("text/plain=editor.desktop;\n"), std::string::npos) << cache;
  // The new handler goes behind the one already listed, in the same semicolon-separated value.
  EXPECT_NE(cache.find("x-scheme-handler/corvella=other.desktop;io.corvella.desktop.desktop;\n"), std::string::npos)
      << cache;
  ASSERT_TRUE(register_link_scheme("/usr/bin/corvella", data, config).ok());
  // Registering again must not add the name a second time, so the file is compared as a whole.
  EXPECT_EQ(read_file(data / "applications/mimeinfo.cache"), cache);

  // Without an old cache the file is made with its group heading, and the whole text is known.
  const fs::path fresh = temp.path / "fresh";
  ASSERT_TRUE(register_link_scheme("/usr/bin/corvella", fresh, config).ok());
  EXPECT_EQ(read_file(fresh / "applications/mimeinfo.cache"),
            "[MIME Cache]\nx-scheme-handler/corvella=io.corvella.desktop.desktop;\n");
}

// Start at Login follows the program when it moves; an entry switched off stays off.
TEST(Autostart, AnEntryThatIsOnFollowsTheProgramsPath) {
  TempDir temp;
  const fs::path config = temp.path / "config";
  const fs::path entry = config / "autostart/io.corvella.desktop.desktop";
  ASSERT_TRUE(set_autostart(config, "/opt/old/corvella", true).ok());
  EXPECT_NE(read_file(entry).find("\nIcon=io.corvella.desktop\n"), std::string::npos);
  // With an unchanged path the refresh keeps the entry as it should be; the next call, with a new
  // path, must rewrite Exec and add quotes because of the space.
  ASSERT_TRUE(refresh_autostart(config, "/opt/old/corvella").ok());
  EXPECT_NE(read_file(entry).find("\nExec=/opt/old/corvella\n"), std::string::npos);
  ASSERT_TRUE(refresh_autostart(config, "/home/u/My Apps/corvella").ok());
  EXPECT_NE(read_file(entry).find("\nExec=\"/home/u/My Apps/corvella\"\n"), std::string::npos) << read_file(entry);
  EXPECT_TRUE(autostart_enabled(config).value());

  // Hidden=true switches the entry off while the file stays. The refresh must then leave even an
  // outdated Exec alone, since the path is followed only for an entry that is on.
  write_file(entry, "[Desktop Entry]\nType=Application\nExec=/opt/old/corvella\nHidden=true\n");
  ASSERT_TRUE(refresh_autostart(config, "/usr/bin/corvella").ok());
  EXPECT_NE(read_file(entry).find("Exec=/opt/old/corvella"), std::string::npos);
  EXPECT_FALSE(autostart_enabled(config).value());
  // After switching off, a refresh must not bring the file back; it updates an entry and never
  // creates one here.
  ASSERT_TRUE(set_autostart(config, "/usr/bin/corvella", false).ok());
  ASSERT_TRUE(refresh_autostart(config, "/usr/bin/corvella").ok());
  EXPECT_FALSE(fs::exists(entry));
}

TEST(ToggleShortcut, PressesWhileHeldWithinASecondAreIgnored) {
  using namespace std::chrono;
  auto start = steady_clock::now();
  milliseconds now{0};
  // The rule reads the time through this function. It captures now by reference, so assigning to
  // now moves the clock and the test runs without waiting.
  TogglePressRule rule([&] { return start + now; });
  struct Step {
    int at_ms;
    char report;  // 'p' press, 'r' release
    bool toggles;
  } steps[] = {
      {0, 'r', false},     // a release with no press before only clears the held flag
      {0, 'p', true},      // the first press toggles
      {100, 'r', false},
      {300, 'p', true},    // 200 ms after a released press
      {800, 'p', false},   // held, repeated 500 ms later
      {1300, 'p', false},  // and again
      {2300, 'p', false},  // exactly 1000 ms: still ignored
      {3301, 'p', true},   // 1001 ms: toggles though held
      {3400, 'r', false},
      {3401, 'p', true},
  };
  // While the key is held, time counts from the last press report, also from an ignored one. The
  // press at 2300 comes 2000 ms after the last toggle at 300 but only 1000 ms after the report at
  // 1300, so it is ignored; 3301 is 1001 ms after 2300 and toggles. A release clears the held
  // flag, so 3401 toggles only 100 ms later.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    // The clock must be set before the report, as on_press reads it during the call.
    now = milliseconds(s.at_ms);
    if (s.report == 'r') {
      rule.on_release();
    } else {
      EXPECT_EQ(rule.on_press(), s.toggles);
    }
  }
}

namespace {

std::string base64(const std::string& bytes) {
  // The length from libsodium includes the closing zero byte. For 3 bytes it is 5: four characters
  // and the zero, which the resize below cuts off.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signing key in minisign's formats, made with libsodium.
struct TestSigner {
  // The raw key pair. Copying a signer copies both keys and the id, which the signature test uses
  // to pair one signer's keys with the other's id.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id;
  TestSigner() {
    // libsodium must be initialised before keys or random bytes are made. A repeated call returns
    // 1 and only a failure is negative, hence "at least 0".
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    key_id.resize(8);
    randombytes_buf(key_id.data(), 8);
  }
  // Base64 is applied twice: first to the key line, which holds "Ed", the 8-byte id and the
  // 32-byte key, 42 bytes in all, and then to the whole two-line file.
  std::string public_key_file_base64() const {
    return base64("untrusted comment: minisign public key\n" + base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), 32)) + "\n");
  }
  std::string sign(const std::string& bytes, const std::string& data, const std::string& algorithm = "ED",
                   const std::string& trusted = "timestamp:1 file:corvella.tar.gz") const {
    std::string message = data;
    // "ED" signs the 64-byte BLAKE2b hash of the data; with "Ed" the data itself stays the
    // message.
    if (algorithm == "ED") {
      unsigned char hash[64];
      crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash), 64);
    }
    (void)bytes;
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string signature(reinterpret_cast<const char*>(sig), 64);
    // The second signature covers the first one followed by the trusted comment, so neither can be
    // exchanged without the other.
    std::string global_message = signature + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    // The first encoded line holds the algorithm, the key id and the signature, 2 + 8 + 64 = 74
    // bytes; the last holds the second signature alone. Unlike the public key file, this text is
    // not encoded again as a whole.
    return "untrusted comment: signature\n" + base64(algorithm + key_id + signature) + "\ntrusted comment: " + trusted +
           "\n" + base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
  }
};

}  // namespace

TEST(UpdateSignature, VerifiesAsMinisignDoesAndRefusesEachTampering) {
  // Two signers with their own keys and random ids, so that a signature of one can be offered
  // against the key of the other.
  TestSigner signer, other;
  const std::string package = "the package's bytes";
  auto key = read_minisign_key(signer.public_key_file_base64());
  ASSERT_TRUE(key.ok()) << key.error();
  for (const char* algorithm : {"ED", "Ed"}) {
    SCOPED_TRACE(algorithm);
    auto good = verify_minisign(*key, signer.sign("", package, algorithm), package);
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(*good, "timestamp:1 file:corvella.tar.gz");
    EXPECT_FALSE(verify_minisign(*key, other.sign("", package, algorithm), package).ok());  // another key's id
    EXPECT_FALSE(verify_minisign(*key, signer.sign("", package, algorithm), package + "!").ok());
    std::string comment_changed = signer.sign("", package, algorithm);
    // Only the comment changes and its length stays the same. The package's signature still fits,
    // so it is the second signature that must refuse this text.
    comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_FALSE(verify_minisign(*key, comment_changed, package).ok());
  }
  // The same key id with another key's signature: the signature itself fails.
  TestSigner impostor = other;
  impostor.key_id = signer.key_id;
  EXPECT_FALSE(verify_minisign(*key, impostor.sign("", package), package).ok());
  EXPECT_FALSE(verify_minisign(*key, "not a signature", package).ok());
  EXPECT_FALSE(read_minisign_key("bm90IGEga2V5").ok());
  // The configured key of the program is readable.
  EXPECT_TRUE(read_minisign_key(app_config().update_pubkey).ok());
}

TEST(UpdateSignature, APackageHashedPieceByPieceVerifiesAsTheWholeDoes) {
  TestSigner signer;
  std::string package(300000, '\0');
  // Multiplying by 7 walks through all 256 byte values before it repeats, so neighbouring bytes
  // differ and a byte lost or doubled at the edge of a piece changes the hash.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  auto key = read_minisign_key(signer.public_key_file_base64());
  ASSERT_TRUE(key.ok());
  auto signature = read_minisign_signature(*key, signer.sign("", package, "ED", "corvella linux-x86_64 7.0.0"));
  ASSERT_TRUE(signature.ok()) << signature.error();
  EXPECT_EQ(signature->trusted_comment, "corvella linux-x86_64 7.0.0");
  // Feeds the hasher in pieces, the last one shorter. With 16384, the 300000 bytes give 18 full
  // pieces and one of 5088; std::min keeps that one from reading past the end.
  auto hash_of = [](const std::string& bytes, std::size_t piece) {
    MinisignHasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece) hasher.update(bytes.data() + at, std::min(piece, bytes.size() - at));
    return hasher.finish();
  };
  EXPECT_TRUE(verify_minisign_hash(*key, *signature, hash_of(package, 16384)).ok());
  EXPECT_TRUE(verify_minisign_hash(*key, *signature, hash_of(package, 1)).ok());
  std::string changed = package;
  // One bit flipped in the middle, inside the eighth piece of 16384 bytes.
  changed[123456] ^= 1;
  EXPECT_FALSE(verify_minisign_hash(*key, *signature, hash_of(changed, 16384)).ok());
  // The legacy kind signs the whole file and cannot be checked from a hash.
  auto legacy = read_minisign_signature(*key, signer.sign("", package, "Ed"));
  // Reading this signature works, because that step checks the comment and not the package. The
  // refusal comes one step later, when it meets a hash.
  ASSERT_TRUE(legacy.ok());
  EXPECT_FALSE(verify_minisign_hash(*key, *legacy, hash_of(package, 16384)).ok());
  // A changed trusted comment is refused before any hash is looked at.
  std::string comment_changed = signer.sign("", package, "ED", "corvella linux-x86_64 1.0.0");
  comment_changed.replace(comment_changed.find("1.0.0"), 5, "9.0.0");
  EXPECT_FALSE(read_minisign_signature(*key, comment_changed).ok());
}

// The comment must be exactly program, platform and a three-part version, with single spaces and
// nothing after. A leading v is allowed in the offered version but not in the signed one.
TEST(UpdateSignature, TheSignedCommentMustNameThisProgramPlatformAndTheOfferedNewerVersion) {
  struct Case {
    const char* comment;
    const char* offered;
    bool ok;
  } cases[] = {
      {"corvella linux-x86_64 7.0.0", "7.0.0", true},
      {"corvella linux-x86_64 7.0.0", "v7.0.0", true},
      {"corvella linux-x86_64 6.3.1", "6.3.1", true},
      {"corvella linux-x86_64 1.0.0", "7.0.0", false},        // an older release offered as a new one
      {"corvella linux-x86_64 6.3.0", "6.3.0", false},        // the running version again
      {"corvella linux-x86_64 6.2.9", "6.2.9", false},        // older than the running one
      {"corvella windows-x86_64 7.0.0", "7.0.0", false},      // another platform
      {"corvella linux-aarch64 7.0.0", "7.0.0", false},
      {"othertool linux-x86_64 7.0.0", "7.0.0", false},       // another program
      {"timestamp:1 file:corvella.tar.gz", "7.0.0", false},   // minisign's default comment
      {"corvella linux-x86_64 v7.0.0", "7.0.0", false},
      {"corvella  linux-x86_64 7.0.0", "7.0.0", false},
      {"corvella linux-x86_64 7.0.0 ", "7.0.0", false},
      {"corvella linux-x86_64 7.0.0 beta", "7.0.0", false},
      {"corvella linux-x86_64 7.0", "7.0.0", false},
      {"", "7.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.comment) + " / " + c.offered);
    // The running version is 6.3.0 for each case. A comment for 6.3.0 offered as 6.3.0 agrees with
    // the offer and still fails, because the release must also be newer than the running one.
    Status checked = check_signed_release(c.comment, c.offered, "6.3.0");
    // The error text is read only after a failure, when there is one.
    EXPECT_EQ(checked.ok(), c.ok) << (checked.ok() ? "" : checked.error());
  }
  // The two messages are compared in full: each names what was signed first and what was expected
  // second.
  EXPECT_EQ(check_signed_release("corvella windows-x86_64 7.0.0", "7.0.0", "6.3.0").error(),
            "the package was signed for windows-x86_64, not linux-x86_64");
  EXPECT_EQ(check_signed_release("corvella linux-x86_64 1.0.0", "7.0.0", "6.3.0").error(),
            "the package was signed as version 1.0.0, not 7.0.0");
}

// There are three outcomes: an error for a body that cannot be used, success without an offer when
// the version is not newer, and an offer. Versions compare by number: 6.10.0 is newer than 6.3.0,
// though as text it would sort before it. An offer keeps the version as written, with its v.
TEST(UpdateManifest, OffersOnlyNewerVersionsForThisPlatform) {
  struct Case {
    const char* body;
    bool ok;
    const char* version;  // offered; null: no update
    const char* url;
  } cases[] = {
      {R"({"version":"6.3.1","url":"https://u/p.tgz","signature":"c2ln"})", true, "6.3.1", "https://u/p.tgz"},
      {R"({"version":"v7.0.0","platforms":{"linux-x86_64":{"url":"https://u/l","signature":"s"},"windows-x86_64":{"url":"https://u/w","signature":"s"}}})",
       true, "v7.0.0", "https://u/l"},
      {R"({"version":"6.3.0","url":"https://u/p","signature":"s"})", true, nullptr, nullptr},
      {R"({"version":"6.2.9","url":"https://u/p","signature":"s"})", true, nullptr, nullptr},
      {R"({"version":"6.10.0","url":"https://u/p","signature":"s"})", true, "6.10.0", "https://u/p"},
      {R"({"version":"7.0.0","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"s"}}})", false, nullptr, nullptr},
      {R"({"version":"7.0.0"})", false, nullptr, nullptr},
      {R"({"version":"seven"})", false, nullptr, nullptr},
      {R"([1])", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto offered = read_update_manifest(c.body, "6.3.0");
    ASSERT_EQ(offered.ok(), c.ok);
    // After an expected error there is no value, so the lines below must not look into it.
    if (!c.ok) continue;
    ASSERT_EQ(offered->has_value(), c.version != nullptr);
    if (c.version) {
      EXPECT_EQ((*offered)->version, c.version);
      EXPECT_EQ((*offered)->url, c.url);
    }
  }
}

TEST(UpdateInstall, FilesAreStagedThenRenamedAndAFailedPackageChangesNothing) {
  TempDir temp;
  const fs::path folder = temp.path / "app";
  write_file(folder / "corvella", "old program");
  write_file(folder / "corvella-host", "old host");
  write_file(folder / "notes", "kept");
  // Packs the given files with tar. Each name gets its own source folder, so no package picks up
  // files of another, and the quotes keep a blank in the temporary path from splitting the
  // command.
  auto make_package = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path source = temp.path / ("src-" + name);
    for (const auto& [file, text] : files) write_file(source / file, text);
    const fs::path package = temp.path / (name + ".tar.gz");
    std::string command = "tar -czf '" + package.string() + "' -C '" + source.string() + "' .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return package;
  };
  // Reads each entry of the program folder. A forgotten extra entry would appear as one more key,
  // so comparing two listings also finds leftovers and not just changed texts.
  auto listing = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read_file(e.path());
    return out;
  };
  const auto before = listing();
  // The first package is a good archive but lacks the program, so its new host must not be
  // installed either. The second path names no file at all.
  for (const auto& [name, package] :
       std::vector<std::pair<std::string, fs::path>>{{"no program", make_package("a", {{"corvella-host", "new host"}})},
                                                     {"not a tarball", temp.path / "missing.tar.gz"}}) {
    SCOPED_TRACE(name);
    auto staging = make_update_staging(folder);
    ASSERT_TRUE(staging.ok());
    EXPECT_FALSE(install_update_package(package, *staging, folder, "corvella").ok());
    // The caller removes the staging after a failure as well as after success, and does so before
    // the folder is compared.
    remove_update_staging(*staging);
    EXPECT_EQ(listing(), before);
  }
  auto staging = make_update_staging(folder);
  ASSERT_TRUE(staging.ok());
  Status done = install_update_package(make_package("b", {{"corvella", "new program"}, {"corvella-host", "new host"}}),
                                       *staging, folder, "corvella");
  ASSERT_TRUE(done.ok()) << done.error();
  remove_update_staging(*staging);
  auto after = listing();
  // "notes" is not in the package and must stay: files are replaced one by one, and the folder is
  // not exchanged as a whole.
  EXPECT_EQ(after, (std::map<std::string, std::string>{
                       {"corvella", "new program"}, {"corvella-host", "new host"}, {"notes", "kept"}}));
  // The test's files are written without execute permission and tar keeps that, so the bit must
  // come from the installation.
  EXPECT_TRUE((fs::status(folder / "corvella").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

namespace {

// Returns a connected descriptor that the caller must close, or -1. The address starts zeroed and
// one byte less than its size is copied, so the path ends with a zero.
int connect_to(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The running instance's side on a real GLib loop: a client that sends one byte every 1.5 s
// neither holds the loop nor keeps another start's message waiting, and is cut off at the
// message's deadline.
TEST(SingleInstance, ASlowClientHoldsUpNeitherTheLoopNorAnotherStart) {
  TempDir temp;
  // This process itself becomes the first instance, which is why the claim is released at the end
  // of the test.
  ASSERT_EQ(claim_single_instance(temp.path.string(), "io.corvella.test", {}), InstanceRole::primary);
  const fs::path socket_path = temp.path / "io.corvella.test" / "instance.socket";
  std::vector<std::vector<std::string>> received;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The callback runs inside g_main_context_iteration on this thread, so received needs no lock.
  // The two client threads share only atomics with it.
  listen_for_second_starts([&](const std::vector<std::string>& command_line) { received.push_back(command_line); });

  std::atomic<int> slow_sent{0};
  std::atomic<bool> slow_cut{false};
  std::thread slow([&] {
    int fd = connect_to(socket_path);
    ASSERT_GE(fd, 0);
    // The message has 24 bytes, which at one byte every 1.5 s takes 36 s. That is the 24 in the
    // loop below: if nobody cuts the client off, the loop still ends once all is sent.
    const std::string message = R"({"commandLine":["slow"]})";
    for (char c : message) {
      // With MSG_NOSIGNAL a send to a closed connection returns an error, which is the sign of
      // being cut off; without it SIGPIPE would end the test program.
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
        slow_cut = true;
        break;
      }
      ++slow_sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    ::close(fd);
  });
  std::atomic<bool> fast_done{false};
  std::thread fast([&] {
    // The delay lets the slow client connect first and send a byte, so the fast one really comes
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fd = connect_to(socket_path);
    ASSERT_GE(fd, 0);
    const std::string message = R"({"commandLine":["corvella","corvella://import#fast"],"cwd":"/"})";
    EXPECT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    ::close(fd);
    fast_done = true;
  });

  // Holds how many bytes the slow client had sent when the other message arrived, and -1 until
  // then. Bytes go out at about 0, 1.5, 3 and 4.5 s, so a value from 1 to 3 means that the message
  // came through before the fourth byte.
  int slow_bytes_when_answered = -1;
  while (!slow_cut && slow_sent < 24) {
    // Does not block, so the loop gets back to the two atomics every few milliseconds even when no
    // event comes.
    g_main_context_iteration(nullptr, FALSE);
    if (received.size() == 1 && slow_bytes_when_answered < 0) slow_bytes_when_answered = slow_sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the slow client's last send fail.
  slow.join();
  fast.join();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (std::vector<std::string>{"corvella", "corvella://import#fast"}));
  EXPECT_GE(slow_bytes_when_answered, 1);
  EXPECT_LT(slow_bytes_when_answered, 4) << "the other start waited for the slow client";
  EXPECT_TRUE(slow_cut) << "the slow client was never cut off";

  // Given up while the temporary folder still exists.
  release_single_instance_claim();
  g_main_loop_unref(loop);
}

namespace {

// One start of the guard in a process of its own (the instance probe, or any program): its
// output read line by line, every wait with a deadline. It ends when its standard input closes.
class Process {
 public:
  // The pointers refer to the strings in argv, which outlive the call. If the start fails, the
  // descriptors stay -1; poll ignores a negative descriptor, so line() waits out its patience and
  // returns "".
  explicit Process(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    // GLib must not reap the child, because stop() waits for it by its id. The search path lets a
    // bare name such as setpriv be found.
    started_ = g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                                        nullptr, nullptr, &pid_, &in_, &out_, &err_, &error);
    if (error) g_error_free(error);
  }
  ~Process() { stop(); }
  // The object owns a process and three pipes; a copy would close and wait for them twice.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // The next line it prints, or "" when none comes within `patience`.
  std::string line(std::chrono::seconds patience = std::chrono::seconds(30)) {
    return read_line(out_, output_, patience);
  }
  // All it wrote on its standard error stream, once it ended (or after `patience`).
  std::string error_text(std::chrono::seconds patience = std::chrono::seconds(30)) {
    std::string text;
    // An empty result ends the reading, be it the end of the stream, a timeout or a blank line.
    // The patience starts anew for each line.
    for (std::string line; !(line = read_line(err_, errors_, patience)).empty();) text += line + "\n";
    return text;
  }

  void stop() {
    // Makes a second call do nothing, so the destructor may follow an explicit stop.
    if (!started_) return;
    started_ = false;
    ::close(in_);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // waitpid returns 0 as long as the child runs. After ten seconds it is killed and waited for
    // without a limit, which a killed process allows, so no child is left behind.
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(out_);
    ::close(err_);
  }

 private:
  // Bytes after the line's end stay in pending for the next call: reading "a\nb\n" at once returns
  // "a" now and "b" next time without touching the pipe. Each stream therefore needs its own
  // buffer.
  static std::string read_line(int fd, std::string& pending, std::chrono::seconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto end = pending.find('\n');
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
      }
      // Worked out again in each round, so a line that arrives in many parts still has one
      // deadline in total.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
      pollfd ready{fd, POLLIN, 0};
      // The check for a passed deadline must come first, since poll takes a negative timeout as
      // waiting without end.
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return "";
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // End of stream or a read error. An unfinished line stays in pending and is not returned.
      if (n <= 0) return "";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  bool started_ = false;
  GPid pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string errors_;
};

const std::string kProbe = CORVELLA_INSTANCE_PROBE;
const std::string kInstanceId = "io.corvella.test";

// Connections a listener has not taken, until it takes no more: its backlog is full.
std::vector<int> fill_backlog(const fs::path& socket_path) {
  std::vector<int> held;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  for (int i = 0; i < 4096; ++i) {
    // Non-blocking, because connect would otherwise wait for a place in a full backlog; here it
    // fails at once, and that ends the loop. The caller owns the returned descriptors and must
    // close them.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    held.push_back(fd);
  }
  return held;
}

// The names a process listens on in the abstract socket namespace, as every user can read them.
std::vector<std::string> abstract_names_of(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    // The link reads like "socket:[12345]". Skipping 8 characters and taking the length less 9,
    // here 14 - 9 = 5, leaves the inode number "12345".
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> names;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
    // A socket without a name has no last column, so path stays empty and is passed over. The
    // table marks abstract names with a leading @, which is not part of the name.
    if (inodes.count(inode) && path.rfind('@', 0) == 0) names.push_back(path.substr(1));
  }
  return names;
}

// A user id nobody has, for a process of another user.
std::optional<uid_t> unused_user_id() {
  for (uid_t id = 61000; id < 62000; ++id) {
    // The number must be free both as a user and as a group, because the caller uses it for both.
    if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return id;
  }
  return std::nullopt;
}

// Takes the JSON list behind the 7 characters of "second ". Any other line, also the "" of a
// timeout, gives an empty list, so callers check the size before they read an element.
std::vector<std::string> second_start_of(const std::string& line) {
  if (line.rfind("second ", 0) != 0) return {};
  return nlohmann::json::parse(line.substr(7)).get<std::vector<std::string>>();
}

}  // namespace

// A first instance whose socket takes no connection and whose backlog is full: a later start
// ends within its deadline and says why, instead of waiting in connect for ever.
TEST(SingleInstanceProcesses, AFullBacklogEndsALaterStartWithinItsDeadline) {
  TempDir temp;
  Process first({kProbe, "claim", temp.path.string(), kInstanceId, "--hold"});
  // Waiting for this line makes sure that the claim is done before the test connects to the
  // socket.
  ASSERT_EQ(first.line(), "role primary");
  std::vector<int> held = fill_backlog(temp.path / kInstanceId / "instance.socket");
  ASSERT_FALSE(held.empty());

  Process later({kProbe, "claim", temp.path.string(), kInstanceId});
  // A start that hung would print nothing, and line() would return "" after its 30 seconds, so the
  // test fails instead of hanging with it.
  EXPECT_EQ(later.line(), "role unreachable") << "the later start hangs";
  EXPECT_NE(later.error_text().find("already running but did not answer"), std::string::npos);
  for (int fd : held) ::close(fd);
}

// A later start waits while the first instance's backlog is full; meanwhile the lock file is
// removed, and the first instance puts a new one in its place and lets the old one go. The later
// start must look at the lock in place now: it hands over once the first instance takes
// connections again, or ends and says why, and never runs as a second program.
TEST(SingleInstanceProcesses, AWaitingStartLooksAtTheLockPutBackNotTheRemovedOne) {
  struct Case {
    const char* first_mode;
    bool backlog_frees;
  };
  for (const Case& each : {Case{"--hold", false}, Case{"--listen", true}}) {
    SCOPED_TRACE(each.first_mode);
    TempDir temp;
    const fs::path lock = temp.path / (kInstanceId + ".lock");
    Process first({kProbe, "claim", temp.path.string(), kInstanceId, each.first_mode});
    ASSERT_EQ(first.line(), "role primary");
    // Closes the connections also when an ASSERT leaves the test early.
    struct Connections {
      std::vector<int> fds;
      ~Connections() {
        for (int fd : fds) ::close(fd);
      }
    } held{fill_backlog(temp.path / kInstanceId / "instance.socket")};
    ASSERT_FALSE(held.fds.empty());

    // Known once the later start has opened the lock file, so that it is waiting when it goes.
    const int opens = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    const bool watched = ::inotify_add_watch(opens, lock.c_str(), IN_OPEN) >= 0;
    const std::string link = "corvella://import#waiting";
    Process later({kProbe, "claim", temp.path.string(), kInstanceId, link});
    pollfd opened{opens, POLLIN, 0};
    const bool later_opened = watched && ::poll(&opened, 1, 30000) == 1;
    ::close(opens);
    // Asserted only after the descriptor is closed, so a failure here does not leave it open.
    ASSERT_TRUE(later_opened) << "the later start never opened the lock file";

    fs::remove(lock);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The first instance puts the file back in its own time, so the test looks for it for up to
    // five seconds.
    while (!fs::exists(lock) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(lock)) << "the first instance did not put its lock back";

    if (each.backlog_frees) {
      for (int fd : held.fds) ::close(fd);
      // The descriptors are closed already. Cleared, they are not closed again by the destructor,
      // when the numbers might belong to something else.
      held.fds.clear();
      EXPECT_EQ(later.line(), "role handed_over");
      const std::vector<std::string> received = second_start_of(first.line(std::chrono::seconds(5)));
      // The first element is the program and the second the link, so a complete hand-over has
      // exactly two.
      EXPECT_EQ(received.size() == 2 ? received[1] : "", link) << "the first instance never got the later start";
    } else {
      EXPECT_EQ(later.line(), "role unreachable") << "the later start ran as a second program";
      EXPECT_NE(later.error_text().find("already running but did not answer"), std::string::npos);
    }
  }
}

// The moment between the lock file's removal and its put-back (held open here by stopping the
// first instance): a start that finds the lock free while the first instance still listens hands
// over to it instead of running as a second program.
TEST(SingleInstanceProcesses, AStartBeforeTheRemovedLockIsPutBackHandsOver) {
  TempDir temp;
  const fs::path lock = temp.path / (kInstanceId + ".lock");
  Process first({kProbe, "claim", temp.path.string(), kInstanceId, "--listen"});
  ASSERT_EQ(first.line(), "role primary");
  // A stopped process runs no code, so it cannot put the lock back, but the kernel still queues
  // connections to its listening socket. The later start can therefore connect and leave its
  // message.
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  fs::remove(lock);

  const std::string link = "corvella://import#before-put-back";
  Process later({kProbe, "claim", temp.path.string(), kInstanceId, link});
  // Read before the first instance goes on, so the hand-over has to succeed without an answer from
  // it. It is compared only after SIGCONT, so that the first instance is running again by then.
  const std::string role = later.line();
  ::kill(first.pid(), SIGCONT);
  EXPECT_EQ(role, "role handed_over") << "the later start ran as a second program";
  const std::vector<std::string> received = second_start_of(first.line(std::chrono::seconds(5)));
  EXPECT_EQ(received.size() == 2 ? received[1] : "", link) << "the first instance never got the later start";
}

namespace {

// Another user watches the names the program listens on, and takes them while the program
// restarts (as after an update): binding them with a full backlog, or taking every connection.
// The program still starts, and later starts still hand over to it, also after its socket or
// its whole folder was removed or replaced: never a second program.
void check_against_other_user(bool accepts, const std::string& as_other) {
  using Change = void (*)(const fs::path& folder);
  // The changes are applied in this order to one running instance, and each builds on the repair
  // of the one before. Renaming the folder, for instance, throws if the folder removed just before
  // has not come back.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"nothing", [](const fs::path&) {}},
      {"socket-removed", [](const fs::path& folder) { fs::remove(folder / "instance.socket"); }},
      {"socket-replaced",
       [](const fs::path& folder) {
         fs::remove(folder / "instance.socket");
         // A plain file at the socket's path, so a start finds something there to which it cannot
         // connect.
         write_file(folder / "instance.socket", "not a socket");
       }},
      {"folder-removed", [](const fs::path& folder) { fs::remove_all(folder); }},
      {"folder-renamed", [](const fs::path& folder) { fs::rename(folder, folder.string() + ".old"); }},
      {"lock-removed",
       [](const fs::path& folder) {
         // Put back at once by the first instance; a start before that could take it.
         const fs::path lock = folder.string() + ".lock";
         // The lock lies beside the folder and not in it, so the two changes to the folder above
         // leave it alone.
         fs::remove(lock);
         const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         while (!fs::exists(lock) && std::chrono::steady_clock::now() < give_up) {
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
       }},
  };
  TempDir temp;
  std::vector<std::string> names;
  {
    // Runs the program once only to learn which abstract names it listens on. The block ends it,
    // and with it its hold on those names, before the other user takes them.
    Process before({kProbe, "claim", temp.path.string(), kInstanceId, "--listen"});
    ASSERT_EQ(before.line(), "role primary");
    names = abstract_names_of(before.pid());
  }  // ended, like a program replacing itself with its update
  // Changes user and group and drops the extra groups, so that the process has none of root's
  // rights left when it binds the names.
  std::vector<std::string> squat = {"setpriv", "--reuid=" + as_other, "--regid=" + as_other, "--clear-groups",
                                    kProbe,    "squat"};
  if (accepts) squat.push_back("--accept");
  squat.insert(squat.end(), names.begin(), names.end());
  Process squatter(squat);
  // The names must be taken before the program starts; otherwise the two would race for them.
  ASSERT_EQ(squatter.line(), "ready") << squatter.error_text(std::chrono::seconds(1));

  Process first({kProbe, "claim", temp.path.string(), kInstanceId, "--listen"});
  ASSERT_EQ(first.line(), "role primary") << "the start hangs on the other user's socket";
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change(temp.path / kInstanceId);
    // The link carries the name of the change, so a message left over from an earlier round cannot
    // pass for this one.
    const std::string link = "corvella://import#" + what;
    Process later({kProbe, "claim", temp.path.string(), kInstanceId, link});
    EXPECT_EQ(later.line(), "role handed_over");
    const std::vector<std::string> received = second_start_of(first.line(std::chrono::seconds(5)));
    EXPECT_EQ(received.size() == 2 ? received[1] : "", link) << "the first instance never got the later start";
  }
}

}  // namespace

TEST(SingleInstanceProcesses, AnotherUserCanNeitherStopNorDoubleTheProgram) {
  // Changing to another user needs root. Without it, without setpriv or without a free id the test
  // is skipped and not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a process as another user";
  gchar* setpriv = g_find_program_in_path("setpriv");
  if (!setpriv) GTEST_SKIP() << "setpriv is missing";
  g_free(setpriv);
  const std::optional<uid_t> other = unused_user_id();
  if (!other) GTEST_SKIP() << "no free user id";
  // A failed ASSERT in the helper leaves only the helper, so the second kind of squatter is tried
  // even when the first one failed.
  for (const bool accepts : {false, true}) {
    SCOPED_TRACE(accepts ? "the other user takes every connection" : "the other user fills the backlog");
    check_against_other_user(accepts, std::to_string(*other));
  }
}
