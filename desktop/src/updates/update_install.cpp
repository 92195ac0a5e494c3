/*
 * Unpacks an update package with the system's tar and swaps its files into the program folder. The
 * order is make_update_staging, then the package placed in that folder, then
 * install_update_package, then remove_update_staging whatever the outcome. Unpacking and the
 * checks on the content touch only the staging folder; the program folder changes in the last
 * loop. That loop depends on both folders sharing a file system, since hard links and renames
 * cannot cross one.
 */
#include "updates/update_install.h"

#include <glib.h>
#include <unistd.h>

#include <vector>

namespace corvella {

namespace fs = std::filesystem;

Result<fs::path> make_update_staging(const fs::path& program_folder) {
  std::string pattern = (program_folder / ".corvella-update-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so afterwards pattern holds the real path. The
  // folder is open to its owner only.
  if (!::mkdtemp(pattern.data())) return make_error("no staging folder beside the program: " + std::string(g_strerror(errno)));
  return fs::path(pattern);
}

void remove_update_staging(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
}

Status install_update_package(const fs::path& package, const fs::path& staging, const fs::path& program_folder,
                              const std::string& program_name) {
  const fs::path unpacked = staging / "files";
  std::error_code ec;
  fs::create_directory(unpacked, ec);
  if (ec) return make_error("the package could not be unpacked: " + ec.message());
  // GNU tar refuses member names that climb out of the target folder.
  std::vector<std::string> argv = {"tar", "-xzf", package.string(), "-C", unpacked.string(), "--no-same-owner",
                                   "--no-same-permissions"};
  // These pointers lead into the strings of argv, which must stay alive and unchanged until the
  // spawn returns. The closing null marks the end of the list.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gint status = 0;
  gchar* errors = nullptr;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                    nullptr, &errors, &status, &error) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    // error is set when tar could not be started; when tar ran and failed, its own stderr text is
    // used instead.
    std::string message = error ? error->message : (errors ? errors : "");
    if (error) g_error_free(error);
    g_free(errors);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return make_error("the package could not be unpacked" + (message.empty() ? std::string() : ": " + message));
  }
  g_free(errors);

  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(unpacked, ec)) {
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // test. A subfolder is refused as well, which keeps the package flat.
    if (!item.is_regular_file() || item.is_symlink()) {
      return make_error("the package holds something other than program files: " + item.path().filename().string());
    }
    names.push_back(item.path().filename().string());
  }
  if (ec) return make_error("the package could not be read: " + ec.message());
  bool has_program = false;
  for (const std::string& n : names) has_program = has_program || n == program_name;
  if (!has_program) return make_error("the package does not hold " + program_name);

  // The files now in place are kept as hard links in the staging folder until every new
  // file is in; a failed rename puts them all back.
  const fs::path kept = staging / "kept";
  fs::create_directory(kept, ec);
  // A name enters one of these lists only after its rename succeeded, so roll_back undoes just
  // what was done. If "a" replaced an old file, "b" was new and "c" fails, the old "a" is renamed
  // back and "b" is deleted.
  std::vector<std::string> replaced, added;
  auto roll_back = [&] {
    std::error_code ignored;
    for (const std::string& n : replaced) fs::rename(kept / n, program_folder / n, ignored);
    for (const std::string& n : added) fs::remove(program_folder / n, ignored);
  };
  for (const std::string& n : names) {
    // Sets mode 0755 before the move, whatever mode the package gave, so the file is executable
    // from the moment it appears under its final name.
    fs::permissions(unpacked / n, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec, ec);
    // symlink_status does not follow links, so even a dangling link counts as existing and is kept
    // rather than treated as a new name.
    const bool exists = fs::exists(fs::symlink_status(program_folder / n, ec));
    if (exists) {
      fs::create_hard_link(program_folder / n, kept / n, ec);
      if (ec) {
        roll_back();
        return make_error("the program's files could not be kept: " + ec.message());
      }
    }
    // The rename swaps the name in one step, and a program still running from the old file keeps
    // its contents. After success the old files remain under "kept" until the staging folder is
    // removed.
    fs::rename(unpacked / n, program_folder / n, ec);
    if (ec) {
      if (exists) fs::remove(kept / n, ec);
      roll_back();
      return make_error("the update could not be put in place: " + ec.message());
    }
    (exists ? replaced : added).push_back(n);
  }
  return Status::success();
}

}  // namespace corvella
