// Big answers handed to the page: a fresh id for each, and a reply that names only the id.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstring>
#include <set>

#include "shell/delivered_answers.h"
#include "shell/sealed_text.h"

namespace corvella {
namespace {

TEST(DeliveredAnswers, IdsAreFreshAndTheReplyNamesOnlyTheId) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_answer_id();
    ASSERT_EQ(id.size(), 32u);  // 128 random bits
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);

  const nlohmann::json reply = nlohmann::json::parse(delivery_reply("0123abcd"));
  EXPECT_EQ(reply, (nlohmann::json{{"deliver", "0123abcd"}}));
}

// The answer's memory file: what is mapped is exactly the text and its closing NUL, and the
// file can no longer be changed once made.
TEST(SealedText, HoldsTheTextAndCannotBeChanged) {
  for (const std::string& text : {std::string(), std::string("{\"ok\":\"Caf\u00e9\"}"), std::string(3 << 20, 'x')}) {
    const int fd = sealed_text_file(text);
    ASSERT_GE(fd, 0);
    GBytes* mapped = map_sealed_text(fd);
    ASSERT_NE(mapped, nullptr);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(mapped, &size));
    ASSERT_EQ(size, text.size() + 1);
    EXPECT_EQ(std::memcmp(data, text.data(), text.size()), 0);
    EXPECT_EQ(data[text.size()], '\0');
    g_bytes_unref(mapped);

    EXPECT_EQ(write(fd, "y", 1), -1);
    EXPECT_NE(ftruncate(fd, 0), 0);
    EXPECT_NE(fcntl(fd, F_ADD_SEALS, F_SEAL_GROW), 0);  // sealed against further seals too
    EXPECT_EQ(mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    close(fd);
  }
}

// Only a sealed file ending in a NUL is read: one that could still change under the reader, or
// whose text has no end, is refused.
TEST(SealedText, RefusesFilesThatAreNotSealedOrHaveNoEnd) {
  struct Case {
    const char* what;
    std::string bytes;
    unsigned seals;
  };
  const unsigned all = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
  const Case cases[] = {
      {"not sealed", std::string("{}\0", 3), 0},
      {"may still grow", std::string("{}\0", 3), F_SEAL_WRITE | F_SEAL_SHRINK},
      {"may still be written", std::string("{}\0", 3), F_SEAL_SHRINK | F_SEAL_GROW},
      {"no closing NUL", "{}", all},
      {"empty", "", all},
  };
  for (const Case& c : cases) {
    const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    if (c.seals) {
      ASSERT_EQ(fcntl(fd, F_ADD_SEALS, c.seals), 0) << c.what;
    }
    EXPECT_EQ(map_sealed_text(fd), nullptr) << c.what;
    close(fd);
  }
  std::FILE* plain = std::tmpfile();
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(std::fwrite("{}", 1, 3, plain), 3u);
  std::fflush(plain);
  EXPECT_EQ(map_sealed_text(fileno(plain)), nullptr) << "a file that takes no seals";
  std::fclose(plain);
}

}  // namespace
}  // namespace corvella
