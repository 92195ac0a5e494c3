// What the page asks of the open and save dialogs, read and checked before any dialog opens:
// the kind, the title, the folder the chooser starts in and the name the save dialog offers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  // Where the chooser opens: the page's `defaultPath` (the folder itself, or the folder
  // holding it) when that folder exists, else `home`. Never empty.
  std::filesystem::path start_folder;
  // The save dialog's suggested file name (the last part of `defaultPath`), or empty.
  std::string suggested_name;
  std::vector<DialogFilter> filters;
};

// The most kinds of file a save dialog offers, and the most name endings of one kind: the
// chooser lists each of them, so a longer list would only hold up the program.
inline constexpr std::size_t kMostDialogFilters = 16;
inline constexpr std::size_t kMostFilterExtensions = 16;

// Reads the arguments of `dialog|open` (save false) or `dialog|save` (save true). A
// `defaultPath` that is not text, or holds a NUL, another control character or malformed
// UTF-8, is refused as every path from the page is; so are longer lists of file kinds than
// the limits above.
Result<DialogRequest> read_dialog_request(bool save, const nlohmann::json& args, const std::filesystem::path& home);

}  // namespace corvella
