/*
 * Turns the results of a sync cycle into text for the user, and saves the store entries that the
 * cycle replaced. The path returned by keep_damaged_palettes is what set_aside_notice expects as
 * its second argument, so the file is written before the notice is built. cycle_warning stands
 * apart from these two and works from names and counts alone. Nothing here keeps state between
 * calls.
 */
#include "sync/sync_notices.h"

#include <ctime>

#include "platform/file_ops.h"
#include "storage/store_limits.h"

namespace corvella {

namespace {

// The form has no colons or spaces, so it can go straight into a file name. It resolves only to
// the second, so two calls within one second give the same stamp.
std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// A list of palettes up to this long is named in full; a longer one by its first few.
constexpr std::size_t kNamesListed = 5;
// Being well below kNamesListed, this leaves at least three palettes unnamed in a shortened list
// (6 - 3), so the plural "others" always fits.
constexpr std::size_t kNamesShortened = 3;

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

// A comma goes before a digit when the digits still to come, itself included, are a multiple of
// three: 1234567 gets one at i = 1 and i = 4, giving 1,234,567. Testing i first keeps 123 from
// becoming ",123".
std::string thousands(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> keep_damaged_palettes(const std::filesystem::path& storage_path,
                                                    const std::vector<SetAside>& set_aside) {
  const std::filesystem::path folder_path = storage_path.parent_path();
  Result<OpenFolder> folder = open_folder(file_system(), folder_path);
  if (!folder) return make_error(folder.error());
  const std::string base = storage_path.filename().string() + ".palette-damaged-" + utc_stamp();
  nlohmann::json kept = nlohmann::json::array();
  for (const SetAside& aside : set_aside) kept.push_back(aside.entry);
  const nlohmann::json& value = kept.size() == 1 ? kept[0] : kept;
  // With the replace handler, invalid UTF-8 in a damaged entry becomes U+FFFD; the default handler
  // would throw and nothing would be kept.
  const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    Result<FileInfo> info = folder->fs().inspect(folder->id(), name);
    if (!info) return make_error(info.error());
    // Whatever already has the name is left alone, and the next try adds a suffix: base, base-2,
    // up to base-100.
    if (info->kind != FileKind::missing) continue;
    if (Status s = write_file_atomic(*folder, name, text); !s) return make_error(s.error());
    return folder_path / name;
  }
  return make_error("no free name beside the store");
}

std::string set_aside_notice(const std::vector<SetAside>& set_aside, const std::filesystem::path& kept) {
  const std::size_t n = set_aside.size();
  if (n == 0) return {};
  auto shown = [&](std::size_t i) {
    return set_aside[i].name.empty() ? std::string(n == 1 ? "without a name" : "one without a name")
                                     : quoted(set_aside[i].name);
  };
  if (n == 1)
    return "The palette " + shown(0) + " was damaged on this computer; its copy from the sync folder was put back. " +
           "The damaged palette was kept as " + kept.string() + ".";
  // A long list is named by its first few and counted.
  const std::size_t named = n <= kNamesListed ? n : kNamesShortened;
  std::string names;
  for (std::size_t i = 0; i < named; ++i) {
    // In a shortened list i + 1 never reaches n, so only commas are used here and the " and "
    // comes with the count: six palettes give “A”, “B”, “C” and 3 others.
    if (i) names += i + 1 == n ? " and " : ", ";
    names += shown(i);
  }
  const std::string what = named == n ? "The palettes " + names
                                      : thousands(n) + " palettes (" + names + " and " + thousands(n - named) + " others)";
  return what + " were damaged on this computer; their copies from the sync folder were put back. " +
         "The damaged palettes were kept in " + kept.string() + ".";
}

// Each part is added only when it has something to report, with a space before it if text precedes
// it. Unlike the notice, damaged names are listed in full however many there are.
std::optional<std::string> cycle_warning(const std::vector<std::string>& damaged_names, std::size_t held_back,
                                         std::size_t unreadable_files) {
  std::string out;
  if (!damaged_names.empty()) {
    std::string names;
    for (std::size_t i = 0; i < damaged_names.size(); ++i) {
      if (i) names += i + 1 == damaged_names.size() ? " and " : ", ";
      names += damaged_names[i].empty() ? std::string("without a name") : quoted(damaged_names[i]);
    }
    out += damaged_names.size() == 1 ? "The palette " + names + " is damaged, so it is not synced."
                                     : "The palettes " + names + " are damaged, so they are not synced.";
  }
  if (held_back) {
    if (!out.empty()) out += ' ';
    out += "You have reached the limit of " + thousands(kMaxStoredPalettes) + " palettes (" +
           std::to_string(kMaxStoreBytes / (1024 * 1024)) + " MB of palettes), so " + thousands(held_back) +
           (held_back == 1 ? " palette in the sync folder was" : " palettes in the sync folder were") +
           " not added here. They stay in the sync folder.";
  }
  if (unreadable_files) {
    if (!out.empty()) out += ' ';
    out += thousands(unreadable_files) +
           (unreadable_files == 1 ? " palette file in the sync folder could not be read"
                                  : " palette files in the sync folder could not be read") +
           "; the palettes on this computer were left as they are.";
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace corvella
