// The embedded page: five files, each served as its plain bytes, the document's form,
// and the script's hash source for the policy.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/assets.h"

namespace corvella {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty
// text, so a missing page file shows up as a mismatch with a non-empty asset.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EmbeddedPage, FiveFilesServedAsTheirPlainBytes) {
  std::set<std::string> keys;
  for (std::size_t i = 0; i < kEmbeddedAssets.count; ++i) keys.insert(kEmbeddedAssets.items[i].key);
  EXPECT_EQ(keys, (std::set<std::string>{"/.gitkeep", "/app.bundled.js", "/content.css", "/index.html", "/windows.css"}));
  for (const std::string& key : keys) {
    const EmbeddedAsset* asset = find_asset(kEmbeddedAssets, key);
    ASSERT_NE(asset, nullptr);
    auto plain = decompress_asset(*asset);
    ASSERT_TRUE(plain.ok()) << key;
    // The key's leading slash is cut off because joining a path with an absolute one would discard
    // the page folder.
    EXPECT_EQ(*plain, read_file(std::filesystem::path(CORVELLA_PAGE_DIR) / key.substr(1))) << key;
  }
  // An empty file still has a stored form of one byte, so the stored size and the plain size
  // differ even here.
  const EmbeddedAsset* empty = find_asset(kEmbeddedAssets, "/.gitkeep");
  EXPECT_EQ(empty->plain_size, 0u);
  EXPECT_EQ(empty->size, 1u);
  EXPECT_EQ(empty->data[0], 0x3B);
  EXPECT_EQ(find_asset(kEmbeddedAssets, "/missing.js"), nullptr);
  EXPECT_EQ(find_asset(kEmbeddedAssets, "index.html"), nullptr);
}

TEST(EmbeddedPage, DocumentLoadsTwoStylesheetsThenOneClassicScript) {
  auto html = decompress_asset(*find_asset(kEmbeddedAssets, "/index.html"));
  ASSERT_TRUE(html.ok());
  const std::string& d = *html;
  for (const char* part : {"<!DOCTYPE html>", "<html lang=\"en\">", "<meta charset=\"UTF-8\">",
                           "content=\"width=device-width, initial-scale=1.0\"", "<title>Corvella</title>",
                           "windows.css only ever overrides", "<script src=\"app.bundled.js\"></script>"}) {
    EXPECT_NE(d.find(part), std::string::npos) << part;
  }
  // Between rules of equal weight the later stylesheet wins, so windows.css can override only when
  // it is linked second.
  EXPECT_LT(d.find("href=\"content.css\""), d.find("href=\"windows.css\""));
  EXPECT_EQ(d.find("type=\"module\""), std::string::npos);
  EXPECT_EQ(d.find("defer"), std::string::npos);
  EXPECT_EQ(d.find("<script>"), std::string::npos) << "no inline script";
  for (unsigned char ch : d) EXPECT_LT(ch, 0x80) << "plain ASCII";
}

TEST(EmbeddedPage, ScriptHashSourceNamesTheScript) {
  // sodium_init answers 1 when the library was already set up, so both 0 and 1 count as success.
  ASSERT_EQ(sodium_init() >= 0, true);
  auto script = decompress_asset(*find_asset(kEmbeddedAssets, "/app.bundled.js"));
  ASSERT_TRUE(script.ok());
  // A missing name gives npos, which is far above 20000, so this one comparison checks both
  // presence and position.
  EXPECT_EQ(script->find("__corvellaShell") < 20000, true) << "the shell's interface comes first";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script->data()), script->size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected = std::string("'sha256-") + b64 + "'";
  // Eight characters of opening quote and prefix, 44 of base64 for the 32 digest bytes, and the
  // closing quote make 53.
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_EQ(std::string(kEmbeddedAssets.script_hash_source), expected);
}

TEST(EmbeddedPage, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/content.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/app.bundled.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/.gitkeep"), "application/octet-stream");
}

}  // namespace
}  // namespace corvella
