// Helpers shared by the sync tests: temporary folders, store files and palette entries.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace corvella::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  // The process id separates test programs running at the same time, and the counter separates
  // folders within one program. Process ids are reused, so a folder left by an earlier run is
  // cleared first.
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("corvella-sync-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty text.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders first, so callers can write straight into a layout that does not
// exist yet, and replaces earlier content.
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A palette entry as the page writes it.
inline nlohmann::json page_palette(const std::string& id, const std::string& name,
                                   std::initializer_list<std::pair<std::string, std::string>> colours) {
  // Colour ids are built from the palette's id and the position: palette "A" gets "A-c0", "A-c1"
  // and so on.
  nlohmann::json list = nlohmann::json::array();
  int n = 0;
  for (const auto& [cname, hex] : colours)
    list.push_back({{"id", id + "-c" + std::to_string(n++)}, {"name", cname}, {"hex", hex}, {"isAutoNamed", false},
                    {"isLocked", false}, {"dividerBefore", false}, {"dividerLabel", ""}});
  return {{"id", id}, {"name", name}, {"colors", list}, {"isLocked", false}};
}

}  // namespace corvella::testing
