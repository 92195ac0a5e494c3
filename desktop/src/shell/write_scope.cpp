#include "shell/write_scope.h"

#include <glib.h>
#include <sys/stat.h>

#include <fstream>

#include "base/path_text.h"
#include "platform/file_ops.h"

namespace corvella {

namespace fs = std::filesystem;

void PickedPaths::add(const fs::path& path) {
  auto canonical = canonical_target(path);
  std::lock_guard<std::mutex> lock(mutex_);
  paths_.insert(canonical ? *canonical : path);
}

bool PickedPaths::take(const fs::path& canonical) {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_.erase(canonical) > 0;
}

WriteScope user_write_scope() {
  WriteScope scope;
  for (GUserDirectory dir : {G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DESKTOP}) {
    const char* p = g_get_user_special_dir(dir);
    if (p && *p) scope.folders.emplace_back(p);
  }
  scope.home = g_get_home_dir();
  return scope;
}

Result<fs::path> canonical_target(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return make_error("the path has to be absolute: " + path.string());
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) return make_error(path.string() + ": " + ec.message());
  return canonical.lexically_normal();
}

namespace {

// True when `inner` equals `outer` or lies below it, compared component by component.
bool is_within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> check_write_target(const WriteScope& scope, PickedPaths& picked, const std::string& path_text) {
  // Named without the text itself: it may hold the very characters refused.
  if (!is_usable_path_text(path_text)) return make_error("forbidden path: the path holds a character no path can hold");
  auto target = canonical_target(fs::path(path_text));
  if (!target) return make_error("forbidden path: " + path_text);
  std::error_code ec;
  if (fs::is_directory(*target, ec)) return make_error("forbidden path: " + path_text + " is a folder");
  if (picked.take(*target)) return *target;

  fs::path home;
  if (!scope.home.empty()) {
    auto h = canonical_target(scope.home);
    if (h) home = *h;
  }
  for (const fs::path& folder : scope.folders) {
    auto f = canonical_target(folder);
    if (!f) continue;
    if (!home.empty() && *f == home) continue;  // an unset XDG folder falls back to home: no scope
    if (*f == fs::path("/")) continue;
    if (*target != *f && is_within(*f, *target)) return *target;
  }
  return make_error("forbidden path: " + path_text + " is outside the folders the page may write to");
}

namespace {

// The folder at the canonical path `folder`, opened from the root one name at a time; a
// link on the way is refused, never followed.
Result<OpenFolder> open_folder_without_links(const fs::path& folder) {
  Result<OpenFolder> at = open_folder(file_system(), folder.root_path());
  for (const fs::path& part : folder.relative_path()) {
    if (!at) break;
    if (part.empty()) continue;  // a trailing separator
    at = open_subfolder(*at, part.string());
  }
  return at;
}

// The permissions a new file gets from this process's umask (0644 when it cannot be read).
std::uint32_t usual_file_permissions() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return 0666u & ~static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0644u;
}

}  // namespace

Status write_text_file(const fs::path& target, const std::string& text) {
  Result<OpenFolder> folder = open_folder_without_links(target.parent_path());
  Status written = folder ? PendingWrite::begin(*folder, target.filename().string(), text, usual_file_permissions()).finish()
                          : make_error("Write error: " + folder.error());
  if (written) return Status::success();
  const std::string& e = written.error();
  const std::size_t colon = e.find(": ");
  if (colon == std::string::npos) return make_error("Write error: " + target.string() + ": " + e);
  return make_error(e.substr(0, colon + 2) + target.string() + ": " + e.substr(colon + 2));
}

}  // namespace corvella
