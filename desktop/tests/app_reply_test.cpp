// Answers to the page: the JSON envelope, and exactly one answer per call.
#include <gtest/gtest.h>

#include "shell/reply.h"

namespace corvella {
namespace {

using Json = nlohmann::json;

TEST(PageReply, EnvelopeCarriesTheValueOrTheBareErrorText) {
  EXPECT_EQ(reply_envelope(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(Json{{"a", {1, "x"}}}), R"({"ok":{"a":[1,"x"]}})");
  EXPECT_EQ(reply_envelope(make_error("Key 'x' is not writable via IPC")), R"({"err":"Key 'x' is not writable via IPC"})");
  // Text that would end a script or break a line stays inside the JSON string.
  const std::string envelope = reply_envelope(Json("</script>\u2028\"\n"));
  EXPECT_EQ(Json::parse(envelope)["ok"], "</script>\u2028\"\n");
  EXPECT_EQ(envelope.find('\n'), std::string::npos);
  // Invalid UTF-8 from a system text never makes the reply unreadable.
  EXPECT_NO_THROW(Json::parse(reply_envelope(make_error(std::string("bad \xff byte")))));
}

TEST(PageReply, TextAnswerIsPutInTheEnvelopeAsItStands) {
  EXPECT_EQ(reply_envelope_of_text(std::string(R"({"a":[1,"x"]})")), R"({"ok":{"a":[1,"x"]}})");
  EXPECT_EQ(reply_envelope_of_text(Result<std::string>(make_error("No store"))), R"({"err":"No store"})");
}

TEST(PageReply, AnsweredExactlyOnceAndNeverLeftPending) {
  std::vector<std::string> delivered;
  {
    auto reply = std::make_shared<PageReply>([&](std::string text) { delivered.push_back(text); });
    EXPECT_TRUE(reply->send(Json(1)));
    EXPECT_FALSE(reply->send(make_error("late")));
    EXPECT_TRUE(reply->answered());
  }
  {
    auto dropped = std::make_shared<PageReply>([&](std::string text) { delivered.push_back(text); });
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], R"({"ok":1})");
  EXPECT_EQ(Json::parse(delivered[1]).contains("err"), true);
}

}  // namespace
}  // namespace corvella
