/*
 * Turns the page's JSON arguments into a checked DialogRequest without opening anything. Titles,
 * flags and filter entries of the wrong type fall back to defaults or are skipped, while an
 * unusable `defaultPath` or an overlong filter list ends the whole request with an error naming
 * the cause. The disk is consulted just to learn whether a folder exists, which decides where the
 * chooser starts.
 */
#include "shell/dialog_request.h"

#include <string>
#include <system_error>
#include <utility>

#include "base/path_text.h"

namespace corvella {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The order of the tests matters: indexing a const Json by a key it does not hold is undefined, so
// `contains` comes first.
std::string text_arg(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
}

bool flag_arg(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// The error_code overload makes a folder that cannot be examined count as no folder instead of
// throwing.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

Result<std::vector<DialogFilter>> read_filters(const Json& args, const std::string& op) {
  std::vector<DialogFilter> out;
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return out;
  const Json& list = args["filters"];
  const std::string invalid = "invalid args `filters` for command `" + op + "`: ";
  // The count covers entries the loop would skip, so 17 entries are refused even if some are not
  // objects.
  if (list.size() > kMostDialogFilters) {
    return make_error(invalid + "a save dialog offers at most " + std::to_string(kMostDialogFilters) +
                      " kinds of file, this one has " + std::to_string(list.size()));
  }
  for (const Json& f : list) {
    if (!f.is_object()) continue;
    DialogFilter filter;
    filter.name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "Files";
    if (f.contains("extensions") && f["extensions"].is_array()) {
      if (f["extensions"].size() > kMostFilterExtensions) {
        return make_error(invalid + "a kind of file has at most " + std::to_string(kMostFilterExtensions) +
                          " name endings, this one has " + std::to_string(f["extensions"].size()));
      }
      for (const Json& ext : f["extensions"]) {
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

Result<DialogRequest> read_dialog_request(bool save, const Json& args, const fs::path& home) {
  const std::string op = save ? "dialog|save" : "dialog|open";
  DialogRequest request;
  request.save = save;
  request.directory = !save && flag_arg(args, "directory");
  request.multiple = !save && flag_arg(args, "multiple");
  request.title = text_arg(args, "title");
  // Relies on `directory` being set above, since a folder chooser gets its own default title.
  if (request.title.empty()) request.title = save ? "Save" : (request.directory ? "Choose a folder" : "Open");
  if (save) {
    auto filters = read_filters(args, op);
    if (!filters) return make_error(filters.error());
    request.filters = std::move(*filters);
  }

  std::string default_path;
  if (args.is_object() && args.contains("defaultPath") && !args["defaultPath"].is_null()) {
    if (!args["defaultPath"].is_string()) {
      return make_error("invalid args `defaultPath` for command `" + op + "`: expected a string");
    }
    default_path = args["defaultPath"].get<std::string>();
    // Checked before the text reaches the file system, where a NUL would cut the path short.
    if (!is_usable_path_text(default_path)) {
      return make_error("forbidden path: the path holds a character no path can hold");
    }
  }

  // With /home/u existing, "/home/u" starts there; "/home/u/a.png" starts there too and, for a
  // save, suggests "a.png"; "/gone/a.png" starts in `home` but still suggests "a.png". A bare
  // "a.png" has an empty parent, so it also ends up in `home`.
  const fs::path p(default_path);
  if (is_folder(p)) {
    request.start_folder = p;
  } else if (!default_path.empty()) {
    if (is_folder(p.parent_path())) request.start_folder = p.parent_path();
    if (save) request.suggested_name = p.filename().string();
  }
  // Without a usable starting folder the chooser would open on "Recent", where a typed
  // folder is not taken: it starts in the home folder.
  if (request.start_folder.empty()) request.start_folder = home;
  return request;
}

}  // namespace corvella
