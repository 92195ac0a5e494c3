#include "sync/sync_notices.h"

#include <ctime>

#include "platform/file_ops.h"
#include "storage/store_limits.h"

namespace corvella {

namespace {

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

std::string thousands(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> keep_damaged_palette(const std::filesystem::path& storage_path,
                                                   const nlohmann::json& entry) {
  const std::filesystem::path folder_path = storage_path.parent_path();
  Result<OpenFolder> folder = open_folder(file_system(), folder_path);
  if (!folder) return make_error(folder.error());
  const std::string base = storage_path.filename().string() + ".palette-damaged-" + utc_stamp();
  const std::string text = entry.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    Result<FileInfo> info = folder->fs().inspect(folder->id(), name);
    if (!info) return make_error(info.error());
    if (info->kind != FileKind::missing) continue;
    if (Status s = write_file_atomic(*folder, name, text); !s) return make_error(s.error());
    return folder_path / name;
  }
  return make_error("no free name beside the store");
}

std::string set_aside_notice(const std::vector<SetAside>& set_aside, const std::vector<std::filesystem::path>& kept) {
  std::string out;
  for (std::size_t i = 0; i < set_aside.size() && i < kept.size(); ++i) {
    if (!out.empty()) out += ' ';
    const std::string name = set_aside[i].name.empty() ? std::string("without a name") : quoted(set_aside[i].name);
    out += "The palette " + name + " was damaged on this computer; its copy from the sync folder was put back. " +
           "The damaged palette was kept as " + kept[i].string() + ".";
  }
  return out;
}

std::optional<std::string> cycle_warning(const std::vector<std::string>& damaged_names, std::size_t held_back) {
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
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace corvella
