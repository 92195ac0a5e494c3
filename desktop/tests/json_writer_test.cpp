// Exact bytes of the JSON writer: layout, escapes, key order and float forms.
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "temp_folder.h"

namespace corvella {
namespace {

using json = nlohmann::json;

// Pins the exact text the writer gives for floats, escapes, key order and both layouts, indented
// and compact. Small cases are compared with texts written out here; larger ones are held against
// a second source. Floats are read back with parse_json, generated values are written again by
// Python, and lists written in parts are compared with the output of append_json_pretty. The
// generated values come from random_value, driven by engines with fixed seeds.
TEST(JsonWriter, FloatForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits are used from 1e-5 up to below 1e16, and an exponent without a plus sign outside
  // that range. A whole value in plain digits gets .0 so that it reads back as a float; 1e16 needs
  // none, its exponent already says so. Infinities and NaN have no JSON form and become null.
  const Case cases[] = {
      {1734567890123.0, "1734567890123.0"},
      {5.0, "5.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {0.001234, "0.001234"},
      {0.0001, "0.0001"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e-6, "1e-6"},
      {1e-5, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {1.234e21, "1.234e21"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {-1e-7, "-1e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_float(c.value), c.text) << c.text;
    EXPECT_EQ(write_json_pretty(json(c.value)).value(), c.text);
  }
}

TEST(JsonWriter, FloatTextReadsBackToTheSameValue) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v;
    const std::uint64_t bits = rng();
    // Random bits, unlike random values from a range, reach very large, very small and subnormal
    // doubles alike.
    std::memcpy(&v, &bits, sizeof v);
    // Infinities and NaN are written as null and could not be read back as a number.
    if (!std::isfinite(v)) continue;
    const std::string text = format_json_float(v);
    auto back = parse_json(text);
    ASSERT_TRUE(back.ok()) << text;
    // A text such as 5 without its .0 would read back as an integer, and get_ref below throws on
    // any kind but float.
    ASSERT_TRUE(back.value().is_number_float()) << text;
    ASSERT_EQ(std::memcmp(&v, &back.value().get_ref<const double&>(), sizeof v), 0) << text;
  }
}

TEST(JsonWriter, SevenLineExampleAndStoreExample) {
  // Keys are put in out of order, d before c and b before a, to show that the output is sorted.
  // Empty containers stay on one line.
  json a = json::object();
  a["d"] = json::array();
  a["c"] = json::object();
  json root = json::object();
  root["b"] = 1;
  root["a"] = a;
  EXPECT_EQ(write_json_pretty(root).value(),
            "{\n  \"a\": {\n    \"c\": {},\n    \"d\": []\n  },\n  \"b\": 1\n}");

  json store = json::object();
  store["corvella_window_position"] = {{"y", 48}, {"x", 120}};
  store["corvella_last_modified"] = 1734567890123.0;
  store["corvella_bar_visible"] = false;
  EXPECT_EQ(write_json_pretty(store).value(),
            "{\n"
            "  \"corvella_bar_visible\": false,\n"
            "  \"corvella_last_modified\": 1734567890123.0,\n"
            "  \"corvella_window_position\": {\n"
            "    \"x\": 120,\n"
            "    \"y\": 48\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_json_compact(store).value(),
            "{\"corvella_bar_visible\":false,\"corvella_last_modified\":1734567890123.0,"
            "\"corvella_window_position\":{\"x\":120,\"y\":48}}");
}

TEST(JsonWriter, EscapesAndByteOrderOfKeys) {
  json o = json::object();
  o["tab\there \"q\""] = "\x01\x1f\x7f/\\\b\f\n\r\xC3\xA9";
  o["z"] = 1;
  o["\xC3\xA9"] = 2;  // e acute sorts after every ASCII key
  o["Z"] = 3;
  o["zz"] = 4;
  // Keys sort by their bytes: Z is 0x5A, t is 0x74 and z is 0x7A. A key comes before a longer one
  // that begins with it, so z precedes zz.
  EXPECT_EQ(write_json_compact(o).value(),
            "{\"Z\":3,\"tab\\there \\\"q\\\"\":\"\\u0001\\u001f\x7f/\\\\\\b\\f\\n\\r\xC3\xA9\","
            "\"z\":1,\"zz\":4,\"\xC3\xA9\":2}");
}

TEST(JsonWriter, NumberKindsRoundTrip) {
  const char* texts[] = {"42", "42.0", "-7", "18446744073709551615", "-9223372036854775808"};
  for (const char* t : texts) EXPECT_EQ(write_json_compact(parse_json(t).value()).value(), t);
  // 2^64 fits no 64-bit integer, so it is read as a double and written with the fewest digits that
  // give it back.
  EXPECT_EQ(write_json_compact(parse_json("18446744073709551616").value()).value(), "1.8446744073709552e19");
  EXPECT_EQ(write_json_compact(parse_json("1E3").value()).value(), "1000.0");
}

TEST(JsonWriter, InvalidUtf8IsRefusedOrReplaced) {
  const json bad = json::object({{"k", std::string("a\xFFz")}});
  EXPECT_FALSE(write_json_pretty(bad).ok());
  // The bytes C0 80 are an overlong form that UTF-8 forbids; placed in a key, they show that keys
  // are checked as well as values.
  EXPECT_FALSE(write_json_compact(json::object({{std::string("\xC0\x80"), 1}})).ok());
  // This function replaces the bad byte with U+FFFD, the bytes EF BF BD, where the two writers
  // above refuse the value.
  EXPECT_EQ(compact_json_text(bad), "{\"k\":\"a\xEF\xBF\xBDz\"}");
  std::string out;
  EXPECT_FALSE(append_json_string(out, "\xED\xA0\x80"));  // a surrogate half
  EXPECT_TRUE(out.empty());
}

// Random float-free values, written by us and by Python's json module, must match byte for byte.
json random_value(std::mt19937& rng, int depth) {
  static const std::vector<std::string> pieces = {
      "a", "B", "z", "key", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA8", "\"", "\\", "\n", "\t",
      "\x01", "\x1f", "\x7f", "/", " ", "0", "_", "\xE4\xB8\xAD"};
  auto text = [&] {
    std::string s;
    const int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  // Kinds 5 and 6 are the containers. From depth 5 on they are no longer drawn, which ends the
  // recursion.
  const int kind = static_cast<int>(rng() % (depth > 4 ? 5 : 7));
  switch (kind) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    // The engine gives 32-bit numbers; widening both before the subtraction lets the result go
    // negative without wrapping.
    case 2: return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng());
    // The shift binds tighter than the |, so one draw fills the upper 32 bits and the other the
    // lower.
    case 3: return static_cast<std::uint64_t>(rng()) << 32 | rng();
    case 4: return text();
    case 5: {
      json a = json::array();
      const int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      const int n = static_cast<int>(rng() % 5);
      // Texts can repeat or be empty, so a later value may replace an earlier one and leave fewer
      // than n members.
      for (int i = 0; i < n; ++i) o[text()] = random_value(rng, depth + 1);
      return o;
    }
  }
}

TEST(JsonWriter, MatchesPythonLayoutOnGeneratedValues) {
  std::mt19937 rng(20261216);
  json cases = json::array();
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    json v = random_value(rng, 0);
    // The text is taken before v is moved into the list, which leaves v without its value.
    ours.push_back(write_json_pretty(v).value());
    cases.push_back(std::move(v));
  }
  const test::TempFolder temp("corvella-json-writer-");
  const std::string in_path = (temp.path() / "json_writer_cases.json").string();
  const std::string out_path = (temp.path() / "json_writer_python.json").string();
  {
    // The block closes the file, and so flushes it, before Python opens it.
    std::ofstream f(in_path, std::ios::binary);
    f << write_json_compact(cases).value();
  }
  // Python returns its texts as one JSON list, which keeps them apart although they contain
  // newlines. Its sort by code point agrees with the byte order of UTF-8 keys. Floats would not
  // match: Python writes 1e16 as 1e+16.
  const std::string command = std::string(CORVELLA_PYTHON) +
                              " -c \"import json,sys\n"
                              "cases=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                              "out=[json.dumps(c,indent=2,sort_keys=True,ensure_ascii=False) for c in cases]\n"
                              "open(sys.argv[2],'w',encoding='utf-8',newline='').write(json.dumps(out))\" " +
                              in_path + " " + out_path;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream f(out_path, std::ios::binary);
  const std::string python_out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const json theirs = json::parse(python_out);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i], theirs[i].get<std::string>()) << "case " << i;
  }
}

// A long list written in runs on threads gives the bytes the plain writer gives, whatever the
// number of runs; the progress sees only beginnings of that text; a text that is not UTF-8 in
// any run leaves the output as it was.
TEST(JsonWriter, ListInPartsGivesThePlainWritersBytes) {
  std::mt19937 rng(20261217);
  json generated = json::array();
  for (int i = 0; i < 500; ++i) generated.push_back(random_value(rng, 1));
  json palettes = json::array();
  for (int i = 0; i < 40; ++i) {
    // Counting down from the largest unsigned value and up from the smallest signed one keeps
    // these numbers in range while they take the full 20 characters.
    palettes.push_back({{"name", "Caf\xC3\xA9 \"" + std::to_string(i) + "\"\n\t\xF0\x9F\x8E\xA8"},
                        {"createdAt", 1734567890123.5 + i},
                        {"big", std::numeric_limits<std::uint64_t>::max() - i},
                        {"low", std::numeric_limits<std::int64_t>::min() + i},
                        {"colors", json::array({{{"hex", "#00FF00"}, {"tags", json::array({json::object(), json::array()})}}})}});
  }
  const json lists[] = {generated, palettes, json::array({1}), json::array({json::array(), json::object()}), json::array()};
  for (const json& list : lists) {
    // 600 is more than the 500 entries of the longest list, so there can be more parts than
    // entries.
    for (std::size_t parts : {1u, 2u, 3u, 4u, 7u, 600u}) {
      // The text already there must survive, and level 1 indents the list as the value of a key in
      // an outer object.
      std::string plain = "{\n  \"k\": ";
      ASSERT_TRUE(append_json_pretty(plain, list, 1));
      std::string ours = "{\n  \"k\": ";
      ours.reserve(plain.size());
      std::vector<std::string> told;
      // The views are copied, since the checks run only after the writing is over.
      const JsonProgress progress{64, [&](std::string_view written) { told.emplace_back(written); }};
      ASSERT_TRUE(append_json_pretty_in_parts(ours, list, 1, parts, &progress));
      ASSERT_EQ(ours, plain) << "list of " << list.size() << " in " << parts << " parts";
      for (std::size_t i = 0; i < told.size(); ++i) {
        // Comparing from offset 0 means that the text reported includes what stood in the output
        // before the list.
        EXPECT_EQ(plain.compare(0, told[i].size(), told[i]), 0);
        if (i > 0) {
          EXPECT_GE(told[i].size(), told[i - 1].size());
        }
      }
    }
  }
  // First, middle and last entry, so that the refusal does not depend on which run meets the bad
  // text.
  for (std::size_t bad_at : {0u, 250u, 499u}) {
    json list = generated;
    list[bad_at] = json::object({{"k", std::string("a\xFFz")}});
    std::string out = "kept";
    EXPECT_FALSE(append_json_pretty_in_parts(out, list, 1, 4, nullptr));
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace corvella
