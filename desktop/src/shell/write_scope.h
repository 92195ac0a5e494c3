// Where the page may write text files: inside the user's Downloads, Documents or Desktop
// folder (canonicalised, symlinks followed, a folder equal to home is no scope), or at a
// path the save dialog just returned.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"

namespace corvella {

// Paths the user picked in the save dialog; each becomes writable once.
class PickedPaths {
 public:
  void add(const std::filesystem::path& path);
  // True (and forgets it) when `canonical` is a picked path.
  bool take(const std::filesystem::path& canonical);

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
};

struct WriteScope {
  std::vector<std::filesystem::path> folders;  // Downloads, Documents, Desktop
  std::filesystem::path home;
};

// The user's XDG Downloads, Documents and Desktop folders and home.
WriteScope user_write_scope();

// The canonical form of a path that may not exist yet: its existing part with symlinks
// resolved, the rest normalised. Relative paths are refused.
Result<std::filesystem::path> canonical_target(const std::filesystem::path& path);

// The canonical path the write may go to, or the refusal text. A path holding a NUL, another
// control character or malformed UTF-8 is refused.
Result<std::filesystem::path> check_write_target(const WriteScope& scope, PickedPaths& picked,
                                                 const std::string& path_text);

// Writes the text with the safe write: a new temporary file of a random name, flushed and
// renamed over the target (a link there is replaced, never written through). The folder is
// opened once, from the root down without following any link (the target is canonical, so a
// link on the way means it changed since the check), and the file is written relative to it.
// A new file gets the user's usual permissions; a file replaced keeps its own.
Status write_text_file(const std::filesystem::path& target, const std::string& text);

}  // namespace corvella
