// Files dropped on the bar: their kind by the page's rule, and the one read with the size limit
// of the kind checked before reading; the eyedropper's colour texts.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/dropped_file.h"
#include "shell/screen_pixels.h"

namespace corvella {
namespace {

namespace fs = std::filesystem;

// Follows a dropped file from its path to the answer for the page, and checks how picked colours
// become hex text. describe_dropped_file() turns a path into a record of name, type and size, or
// nothing; the kind and the read limit come from type and name; read_dropped_file() takes the
// record and answers in JSON. The fixture gives each test a fresh temporary folder, where write()
// makes files of an exact size.
class DroppedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* dir = g_dir_make_tmp("dropped-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    // The path is copied before g_free, since GLib hands over an allocated string that the caller
    // has to release.
    folder_ = dir;
    g_free(dir);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, std::size_t size, char fill = 'x') {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }

  fs::path folder_;
};

TEST(DroppedKind, TheTypeIsAskedBeforeTheName) {
  struct Case {
    const char* type;
    const char* name;
    DroppedKind kind;
    std::uintmax_t limit;
  };
  // "brand.json" sent as image/png is an image, so a known type beats the ending. With an empty
  // type the ending decides, whatever its case.
  const Case cases[] = {
      {"image/png", "photo.png", DroppedKind::Image, kLargestDroppedImage},
      {"image/png", "brand.json", DroppedKind::Image, kLargestDroppedImage},
      {"application/json", "colours", DroppedKind::Palette, kLargestDroppedPalette},
      {"", "Brand.JSON", DroppedKind::Palette, kLargestDroppedPalette},
      {"", "Ocean.corvella", DroppedKind::Palette, kLargestDroppedPalette},
      {"text/plain", "notes.txt", DroppedKind::Other, 0},
      {"", "archive", DroppedKind::Other, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dropped_kind(c.type, c.name), c.kind) << c.type << " " << c.name;
    EXPECT_EQ(dropped_read_limit(c.type, c.name), c.limit) << c.type << " " << c.name;
  }
}

TEST_F(DroppedFileTest, DescribedByNameTypeAndSizeOnlyWhenARegularFile) {
  auto png = describe_dropped_file(write("Sunset.png", 10));
  ASSERT_TRUE(png);
  EXPECT_EQ(dropped_file_json(*png), (nlohmann::json{{"name", "Sunset.png"}, {"type", "image/png"}, {"size", 10}}));
  auto palette = describe_dropped_file(write("Ocean.corvella", 3));
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->type, "");
  EXPECT_EQ(dropped_kind(palette->type, palette->name), DroppedKind::Palette);
  // The image ending makes sure that the folder is turned down for what it is, not for its name.
  fs::create_directory(folder_ / "folder.png");
  EXPECT_FALSE(describe_dropped_file(folder_ / "folder.png"));
  EXPECT_FALSE(describe_dropped_file(folder_ / "gone.png"));
}

TEST_F(DroppedFileTest, ReadOnlyWithinTheLimitOfItsKind) {
  struct Case {
    std::string name;
    std::size_t size;
    bool read;
  };
  const Case cases[] = {
      {"exact.corvella", kLargestDroppedPalette, true},
      {"over.corvella", kLargestDroppedPalette + 1, false},
      {"exact.png", kLargestDroppedImage, true},
      {"over.png", kLargestDroppedImage + 1, false},
      {"notes.txt", 5, false},  // a kind the page refuses is never read
  };
  for (const Case& c : cases) {
    auto file = describe_dropped_file(write(c.name, c.size));
    ASSERT_TRUE(file) << c.name;
    auto answer = read_dropped_file(*file);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ((*answer)["size"], c.size) << c.name;
    // Too large is not an error: the answer still carries the size, but its data is not a string.
    EXPECT_EQ((*answer)["data"].is_string(), c.read) << c.name;
  }
  auto small = describe_dropped_file(write("tiny.json", 0));
  ASSERT_TRUE(small);
  fs::path tiny = folder_ / "tiny.json";
  std::ofstream(tiny, std::ios::binary) << "{\"a\":\xff}";
  // The record was made while the file was empty, so its size is set to the 7 bytes now there. The
  // byte 0xff is not valid UTF-8, which shows that base64 brings the content through unchanged.
  small->size = 7;
  auto answer = read_dropped_file(*small);
  ASSERT_TRUE(answer);
  gsize length = 0;
  guchar* bytes = g_base64_decode((*answer)["data"].get<std::string>().c_str(), &length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "{\"a\":\xff}");
  g_free(bytes);
  fs::remove(tiny);
  EXPECT_FALSE(read_dropped_file(*small));  // gone since the drop: a clear error
}

TEST(PickedColour, HexTextsOfTheScreenAndOfThePortal) {
  EXPECT_EQ(rgb_hex(Rgb{0x1a, 0xb2, 0xff}), "#1ab2ff");
  // 0.5 * 255 is 127.5, which rounds up to 128, or 80 in hex.
  EXPECT_EQ(*unit_rgb_hex(0, 0.5, 1), "#0080ff");
  // Values outside 0 to 1 are clamped: -0.2 gives 00 and 1.7 gives ff, while 0.2 * 255 = 51 gives
  // 33.
  EXPECT_EQ(*unit_rgb_hex(-0.2, 1.7, 0.2), "#00ff33");
  EXPECT_FALSE(unit_rgb_hex(std::nan(""), 0, 0));
}

}  // namespace
}  // namespace corvella
