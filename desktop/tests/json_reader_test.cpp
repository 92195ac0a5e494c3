// The strict reading rules: what parses, what is refused, and what is kept.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "json/json_reader.h"
#include "mutated_text.h"

namespace corvella {
namespace {

// Holds parse_json and parse_json_strict to fixed tables of verdicts and values, and to nlohmann's
// own parser as a reference. Comparisons with the library go through expect_like_library, which
// asks for the same verdict first and then, by same_value, for the same kinds and bits. The nested
// helper builds bracket towers that probe the depth limit. Further tests pin the place named in an
// error, the duplicate keys reported, and the offset json_value_end gives for a JSON pointer.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Equal values of equal kinds (unsigned, signed, float with its sign of zero) at every level.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  // The library's == converts between number kinds, so 42 == 42.0 holds there; comparing types
  // first makes that a difference.
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    // Bytes are compared because 0.0 == -0.0 is true for doubles, and a lost sign would go unseen.
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Objects keep their keys sorted, so walking both in step pairs equal keys; the size check
    // above keeps jt from running past its end.
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      if (it.key() != jt.key() || !same_value(*it, *jt)) return false;
    }
    return true;
  }
  return a == b;
}

// The reader against the library's own parser (which knows no nesting limit and no
// byte-order rule, so the texts here stay clear of both): same verdict, same value.
void expect_like_library(const std::string& text) {
  const auto mine = parse_json(text);
  // The false argument turns exceptions off: a refused text comes back as a discarded value
  // instead of a throw.
  const auto lib = nlohmann::json::parse(text, nullptr, false);
  // A failed ASSERT leaves only this function, so a caller that loops must look for the fatal
  // failure itself.
  ASSERT_EQ(mine.ok(), !lib.is_discarded()) << testing::PrintToString(text);
  if (mine.ok()) {
    EXPECT_TRUE(same_value(mine.value(), lib)) << testing::PrintToString(text);
  }
}

TEST(JsonReader, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Objects and arrays count alike towards the depth: 127 levels pass and 128 fail. The object
  // around nested(126) makes 127, the one around nested(127) makes 128.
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
    // The message is cut to 40 bytes because the nested texts run to 256.
    EXPECT_EQ(parse_json(c.text).ok(), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(parse_json_strict(c.text).ok(), c.ok) << c.text.substr(0, 40);
  }
}

TEST(JsonReader, ReadsLikeTheLibrary) {
  using namespace std::string_literals;
  // Texts holding a zero byte need the s suffix: as a plain literal, the one starting with {}
  // would end at the zero and be accepted. The long integers sit on both sides of the 64-bit
  // limits, where a number has to turn into a double.
  const std::string cases[] = {
      R"({"keep":[0,-0,-0.0,0.0e5,1E+2,1e-2,-12.5e-3,9223372036854775807,-9223372036854775808]})",
      R"([18446744073709551615,18446744073709551616,-9223372036854775809,1e308,1e309,-1e999])",
      R"([1e-300,4.9e-324,2.5e-324,1e-400,0.1e-307,2.2250738585072014e-308,0e-999,123456789012345678901234567890])",
      R"([01,1.,.5,-,+1,1e,1e+,-01,0x1,1.5e3.2,Infinity,NaN])",
      R"(["\u00e9\u20AC\ud83d\ude00","\/\b\f\n\r\t\"\\","\u0000"])",
      R"(["\ud83d"], ["\ude00"])",
      R"(["\ud83d\u0041"])",
      R"(["\ude00"])",
      R"(["\ud83d"])",
      R"(["\x"])",
      R"(["\u12G4"])",
      "[\"\xF0\x9F\x98\x80\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF\"]",
      "[\"\xE0\x9F\xBF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xC1\xBF\"]",
      "[\"\xF0\x9F\x98\"]", "[\"\x80\"]", "[\"\xC3\"]",
      R"({"b":1,"a":2,"c":{"z":[],"y":{}},"a":3})",
      R"({"keep":{"x":1,"x":[2]}})",
      "[true,false,null]", "[tru]", "nul", "[1true]", "{\"a\" 1}", "{1:2}", "[1 2]", "{\"a\":1,}",
      "\"text\"", "  42  ", "-", "[", "]", "{}", "[]",
      "{} \x00 trailing"s, "[\x00]"s, "[\"a\x00\"]"s, "\x00"s,
  };
  for (const auto& c : cases) expect_like_library(c);
}

TEST(JsonReader, MutatedTextsReadLikeTheLibrary) {
  const std::string seed =
      R"({"keep": [{"id": "A\u00e9\ud83d\ude00", "n": -12, "f": 1.5e-3, "t": true, "z": null}],)"
      R"( "other": {"list": [0, 18446744073709551615, -0.0, "\"\\\/\b\f\n\r\t"], "e": {}, "a": []},)"
      "\n \"utf\": \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\n"
      R"( "long text, read sixteen bytes at a time": "0123456789abcdef ghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"})";
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(20261216);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = mutated_text(seed, random);
    expect_like_library(text);
    // Without this, a reader that disagrees on the verdict could print thousands of failures, as
    // the ASSERT in the helper does not end the loop.
    if (HasFatalFailure()) return;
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
  // A fraction or an exponent makes a float even of a whole value, as in 42.0 and 1e2. The last
  // two are 2^64 and one below -2^63, which fit no 64-bit integer and become doubles.
  const auto v = parse_json("[0, 42, -1, 42.0, 1e2, 18446744073709551615, 18446744073709551616, -9223372036854775809]").value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_unsigned());
  // is_number_integer is also true for unsigned values, so the second check is what shows that -1
  // is signed.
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
  // Paths are JSON pointers, in which / is written ~1 and ~ is written ~0, so the key k/~ appears
  // as k~1~0.
  EXPECT_EQ(r.value().duplicates[2].object_path, "/o/k~1~0");
  EXPECT_EQ(r.value().duplicates[2].key, "n");
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
}

TEST(JsonReader, EndOfTheValueAPointerNames) {
  // The bracket inside the string "x]" must not be taken for the end of the array, and the key b~/
  // can only be reached through pointer escapes.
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
    // Both sizes are unsigned: an end smaller than the tail would wrap round in the subtraction
    // below.
    ASSERT_GE(end, c.tail.size()) << c.pointer;
    EXPECT_EQ(text.substr(end - c.tail.size(), c.tail.size()), c.tail) << c.pointer;
  }
  // A pointer that leads nowhere, by a missing key or an index past the end, gives the length of
  // the text.
  EXPECT_EQ(json_value_end(text, "/missing"), text.size());
  EXPECT_EQ(json_value_end(text, "/a/9"), text.size());
  EXPECT_EQ(json_text_position("ab\ncd", 4), "line 2 column 2");
}

}  // namespace
}  // namespace corvella
