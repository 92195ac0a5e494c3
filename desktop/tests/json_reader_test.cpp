// The strict reading rules: what parses, what is refused, and what is kept.
#include <gtest/gtest.h>

#include "json/json_reader.h"

namespace corvella {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{\"a\":1}", true},
      {" \t\r\n{\"a\":1} \t\r\n", true},
      {"\xEF\xBB\xBF{\"a\":1}", false},           // byte-order mark
      {"{\"a\":\"\xC3\x28\"}", false},            // invalid UTF-8 in a text
      {"{\"a\":1}\xFF", false},                   // invalid byte after the value
      {"{\"a\":\"\xE2\x82\xAC\"}", true},         // valid three-byte character
      {"{\"a\":1} x", false},                     // trailing text
      {"{\"a\":1}{\"b\":2}", false},              // two values
      {"{\"a\":1,}", false},                      // trailing comma
      {"{\"a\":1}\f", false},                     // form feed is not whitespace
      {"", false},
      {"{\"a\":\"tab\there\"}", false},           // raw control character in a text
      {"// c\n{}", false},                        // comments
      {nested(127), true},
      {nested(128), false},
      {"{\"a\":" + nested(126) + "}", true},
      {"{\"a\":" + nested(127) + "}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).ok(), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(parse_json_strict(c.text).ok(), c.ok) << c.text.substr(0, 40);
  }
}

TEST(JsonReader, ErrorsNameTheirPlace) {
  auto r = parse_json("{\n  \"a\": 1,\n  x\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("line 3"), std::string::npos) << r.error();
  auto deep = parse_json("\n" + nested(130));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 2 column 128");
  EXPECT_NE(parse_json("\xEF\xBB\xBF{}").error().find("byte-order mark"), std::string::npos);
}

TEST(JsonReader, KeepsNumberKinds) {
  const auto v = parse_json("[0, 42, -1, 42.0, 1e2, 18446744073709551615, 18446744073709551616, -9223372036854775809]").value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_TRUE(v[5].is_number_unsigned());
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_TRUE(v[7].is_number_float());
}

TEST(JsonReader, ReportsDuplicateKeysAndKeepsTheLast) {
  auto r = parse_json_strict(
      R"({"a":1,"a":2,"list":[{"x":1},{"y":1,"y":2}],"o":{"k/~":{"n":1,"n":3}}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().value["a"], 2);
  EXPECT_EQ(r.value().value["list"][1]["y"], 2);
  ASSERT_EQ(r.value().duplicates.size(), 3u);
  EXPECT_EQ(r.value().duplicates[0].object_path, "");
  EXPECT_EQ(r.value().duplicates[0].key, "a");
  EXPECT_EQ(r.value().duplicates[1].object_path, "/list/1");
  EXPECT_EQ(r.value().duplicates[1].key, "y");
  EXPECT_EQ(r.value().duplicates[2].object_path, "/o/k~1~0");
  EXPECT_EQ(r.value().duplicates[2].key, "n");
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
}

TEST(JsonReader, EndOfTheValueAPointerNames) {
  const std::string text = R"( {"a": [1, {"b~/": "x]"}, 30], "c": {"d": null}, "c": [true] } )";
  struct Case {
    const char* pointer;
    std::string tail;  // the text just before the end offset
  };
  const Case cases[] = {
      {"", " }"},  // the whole value, trailing space excluded
      {"/a", "30]"},
      {"/a/0", " [1"},
      {"/a/1/b~0~1", "\"x]\""},
      {"/a/2", "30"},
      {"/c", "[true]"},  // a repeated key: its last occurrence
  };
  for (const auto& c : cases) {
    const std::size_t end = json_value_end(text, c.pointer);
    ASSERT_GE(end, c.tail.size()) << c.pointer;
    EXPECT_EQ(text.substr(end - c.tail.size(), c.tail.size()), c.tail) << c.pointer;
  }
  EXPECT_EQ(json_value_end(text, "/missing"), text.size());
  EXPECT_EQ(json_value_end(text, "/a/9"), text.size());
  EXPECT_EQ(json_text_position("ab\ncd", 4), "line 2 column 2");
}

}  // namespace
}  // namespace corvella
