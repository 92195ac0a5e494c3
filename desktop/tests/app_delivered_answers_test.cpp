// Big answers handed to the page: a fresh id for each, and a reply that names only the id.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "shell/delivered_answers.h"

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

}  // namespace
}  // namespace corvella
