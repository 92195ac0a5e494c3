// The one upper-casing of ids, against Python's str.upper (tables of its own, built from
// the Unicode Character Database) on every code point, and on text around it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "base/utf8.h"
#include "storage/palette_ids.h"
#include "storage/upper_case.h"
#include "temp_folder.h"

namespace corvella {
namespace {

struct Reference {
  std::vector<char32_t> upper;
  bool assigned = false;  // in the reference's own Unicode version
};

// Python's upper case of every Unicode scalar value, with whether its Unicode version
// assigns the code point. Python's str.upper applies the full default mapping
// (UnicodeData.txt and the unconditional SpecialCasing.txt entries), as the root locale does.
std::map<char32_t, Reference> python_reference(std::string& version) {
  const test::TempFolder temp("corvella-upper-");
  const std::string script = (temp.path() / "upper_reference.py").string();
  const std::string out_path = (temp.path() / "upper_reference.txt").string();
  {
    std::ofstream py(script);
    py << "import sys, unicodedata\n"
          "with open(sys.argv[1], 'w') as out:\n"
          "    out.write(unicodedata.unidata_version + '\\n')\n"
          "    for cp in range(0x110000):\n"
          "        if 0xD800 <= cp <= 0xDFFF: continue\n"
          "        c = chr(cp)\n"
          "        up = ' '.join('%X' % ord(u) for u in c.upper())\n"
          "        out.write('%X:%s:%d\\n' % (cp, up, unicodedata.category(c) != 'Cn'))\n";
  }
  const std::string command = std::string(CORVELLA_PYTHON) + " " + script + " " + out_path;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out_path);
  std::getline(in, version);
  std::map<char32_t, Reference> table;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find(':'), b = line.rfind(':');
    Reference r;
    std::istringstream ups(line.substr(a + 1, b - a - 1));
    std::string hex;
    while (ups >> hex) r.upper.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    r.assigned = line.substr(b + 1) == "1";
    table[static_cast<char32_t>(std::stoul(line.substr(0, a), nullptr, 16))] = std::move(r);
  }
  return table;
}

std::string utf8_of(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

std::string hex_of(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

TEST(UpperCase, MatchesThePythonReferenceOnEveryCodePoint) {
  std::string version;
  const std::map<char32_t, Reference> reference = python_reference(version);
  ASSERT_EQ(reference.size(), 0x110000u - 0x800u) << "the reference did not cover every scalar value";

  // Only a code point that one side's Unicode version does not assign yet may differ (a
  // newer version can give a new letter its pair). Python 3.11 (Unicode 14) and ICU 72
  // (Unicode 15) agree on all of them.
  std::size_t compared = 0, excused = 0, mapped = 0;
  std::string all_in, all_expected;
  for (const auto& [cp, ref] : reference) {
    const std::string in = utf8_of({cp});
    const std::string expected = utf8_of(ref.upper);
    const std::string got = upper_case(in);
    all_in += in;
    all_expected += got;
    const bool assigned_here = u_charType(static_cast<UChar32>(cp)) != U_UNASSIGNED;
    if (ref.assigned != assigned_here) {
      ++excused;
      continue;
    }
    ++compared;
    if (expected != in) ++mapped;
    EXPECT_EQ(got, expected) << hex_of(cp) << " (Python's Unicode " << version << ")";
  }
  EXPECT_GT(compared, 0x110000u - 0x800u - 10000u);
  EXPECT_LT(excused, 10000u);
  EXPECT_GT(mapped, 1400u);  // every cased letter of every script, not only Latin
  // One long text upper-cases as its code points one by one: no mapping depends on its
  // neighbours in the root locale, and the ASCII path and ICU's agree where they meet.
  EXPECT_EQ(upper_case(all_in), all_expected);
}

TEST(UpperCase, LettersAHandTableMissed) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1f0c-b7e2", "1F0C-B7E2"},
      {"\xC3\x9F", "SS"},                           // sharp s
      {"\xC4\xB1", "I"},                            // dotless i (not a dotted capital)
      {"i", "I"},                                   // no Turkish rule in the root locale
      {"\xC5\xBF", "S"},                            // long s
      {"\xC2\xB5", "\xCE\x9C"},                     // micro sign -> Greek capital mu
      {"\xC7\x86", "\xC7\x84"},                     // dz digraph
      {"\xC7\x85", "\xC7\x84"},                     // its title case
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},     // iota with dialytika and tonos: three
      {"\xE2\x85\xB0", "\xE2\x85\xA0"},             // small Roman numeral one
      {"\xE2\x93\x90", "\xE2\x92\xB6"},             // circled a
      {"\xEF\xAC\x80", "FF"},                       // ff ligature
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},     // Deseret (beyond the BMP)
      {"\xE1\xBE\x80", "\xE1\xBC\x88\xCE\x99"},     // alpha with psili and ypogegrammeni
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(upper_case(c.in), c.out) << c.in;
}

TEST(UpperCase, KeepsBytesThatAreNotUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"a\xFF" "b", "A\xFF" "B"},                       // a byte UTF-8 never uses
      {"\xC3" "a", "\xC3" "A"},                         // a cut sequence
      {"\xC0\xAF" "x", "\xC0\xAF" "X"},                 // an overlong form
      {"\xED\xA0\x80\xC3\xA9", "\xED\xA0\x80\xC3\x89"}, // an encoded surrogate, then a letter
      {"\xC3\xA9\xF4\x90\x80\x80", "\xC3\x89\xF4\x90\x80\x80"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(upper_case(c.in), c.out);
}

TEST(UpperCase, IdsMatchAsTheHashSeesThem) {
  // Ids that differ only in case, by the full mapping, are one id.
  std::set<std::string> taken;
  auto fresh = [] { return std::string("FRESH"); };
  EXPECT_FALSE(claim_palette_id(taken, "\xC7\x86-\xC5\xBF", fresh));
  EXPECT_EQ(claim_palette_id(taken, "\xC7\x84-S", fresh), "FRESH");
  EXPECT_FALSE(claim_palette_id(taken, "\xC4\xB1", fresh));
  EXPECT_EQ(claim_palette_id(taken, "I", fresh), "FRESH");
}

}  // namespace
}  // namespace corvella
