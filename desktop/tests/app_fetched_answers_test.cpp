// Big answers kept for the page to fetch: each read once, only under its own id, only by the
// page's origin, and never kept for ever.
#include <gtest/gtest.h>

#include <set>

#include "shell/fetched_answers.h"

namespace corvella {
namespace {

TEST(FetchedAnswers, EachAnswerIsReadOnceUnderItsOwnId) {
  FetchedAnswers answers;
  const std::string big(200000, 'x');
  const std::string first = answers.keep(big);
  const std::string second = answers.keep("{\"ok\":2}");
  ASSERT_TRUE(is_answer_path(first));
  ASSERT_NE(first, second);
  EXPECT_EQ(first.size(), kAnswerPathPrefix.size() + 32);  // 128 random bits

  // Near misses of a kept id are refused and take nothing away.
  std::string flipped = first;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  for (const std::string& wrong : {flipped, first.substr(0, first.size() - 1), first + "0",
                                   std::string(kAnswerPathPrefix), std::string("/answer"),
                                   std::string("/index.html"), std::string("/answer/../") + first}) {
    EXPECT_FALSE(answers.take(wrong)) << wrong;
  }
  EXPECT_EQ(answers.size(), 2u);

  EXPECT_EQ(answers.take(first), big);
  EXPECT_FALSE(answers.take(first));  // once only
  EXPECT_EQ(answers.take(second), "{\"ok\":2}");
  EXPECT_EQ(answers.size(), 0u);
}

TEST(FetchedAnswers, IdsDoNotRepeat) {
  FetchedAnswers answers;
  std::set<std::string> paths;
  for (int i = 0; i < 1000; ++i) paths.insert(answers.keep("x"));
  EXPECT_EQ(paths.size(), 1000u);
}

TEST(FetchedAnswers, AnswersNotFetchedInTimeAreDropped) {
  FetchedAnswers answers;
  const auto start = FetchedAnswers::Clock::now();
  const std::string old_path = answers.keep("old", start);
  const std::string fresh_path = answers.keep("fresh", start + kFetchedAnswerLifetime / 2);
  const auto later = start + kFetchedAnswerLifetime;
  EXPECT_FALSE(answers.take(old_path, later));
  EXPECT_EQ(answers.take(fresh_path, later), "fresh");
  // A keep also sweeps out what was left behind.
  answers.keep("left", start);
  answers.keep("new", later);
  EXPECT_EQ(answers.size(), 1u);
}

TEST(FetchedAnswers, ReloadDropsEverything) {
  FetchedAnswers answers;
  const std::string path = answers.keep("x");
  answers.clear();
  EXPECT_FALSE(answers.take(path));
}

TEST(FetchedAnswers, OnlyThePageOriginMayFetch) {
  const std::string_view page = "corvella-app://localhost";
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {nullptr, true},  // a same-origin request that names none
      {"corvella-app://localhost", true},
      {"null", false},  // an opaque origin (sandboxed frame, data: page)
      {"https://example.com", false},
      {"corvella-app://localhost.evil", false},
      {"corvella-app://localhost:1", false},
      {"CORVELLA-APP://LOCALHOST", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_may_fetch(c.origin, page), c.allowed) << (c.origin ? c.origin : "(none)");
  }
}

}  // namespace
}  // namespace corvella
