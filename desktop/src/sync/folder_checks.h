// Decides whether a folder may serve as the sync root: a local, existing folder, never a network
// share. Every refusal is one of the fixed sentences the user sees.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvella {

extern const char* const kFolderNotFoundText;
extern const char* const kNetworkFolderText;
extern const char* const kFolderUnavailableText;
extern const char* const kRefusalPrefix;
extern const char* const kSyncFolderNotFoundText;
extern const char* const kNoManifestText;

// Names the file system a path lives on, as statfs(2) reports its type; nullopt when unknown.
// Tests replace it to play a network mount.
using FsTypeProbe = std::function<std::optional<long>(const std::string& path)>;
FsTypeProbe system_fs_type_probe();

bool is_network_fs_type(long type);
bool is_network_path(std::string_view text);
std::string folder_not_found_message();

// A canonical folder path, or the user text that refuses the input.
struct ResolvedFolder {
  bool ok = false;
  std::string path;     // when ok
  std::string message;  // when not ok
};
ResolvedFolder resolve_sync_folder(std::string_view text, const FsTypeProbe& probe = system_fs_type_probe());

struct SavedFolderCheck {
  enum Kind { Usable, Refused, Unavailable } kind = Refused;
  std::string path;     // Usable
  std::string message;  // Refused, Unavailable
};
SavedFolderCheck check_saved_sync_folder(const std::optional<std::string>& saved,
                                         const FsTypeProbe& probe = system_fs_type_probe());

// The sync root for a folder the user chose (`chosen`, as typed or picked) that resolved to
// `resolved`: a real folder named "Corvella Sync" is the sync folder itself, so the root is its
// parent, unless it holds a "Corvella Sync" of its own. A link of that name is never taken
// for the sync folder.
std::filesystem::path sync_root_for_choice(std::string_view chosen, const std::filesystem::path& resolved);

// Empty when the root holds sync data already, else the user text.
std::optional<std::string> check_sync_folder_contents(const std::filesystem::path& root);

// Trims characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string trim_unicode_space(std::string_view text);

}  // namespace corvella
