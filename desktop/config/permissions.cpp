/*
 * Decides whether a page may call a named shell operation. A fixed list of grants is built on the
 * first query and shared read-only by the later ones. A check walks that list and passes when one
 * grant fits the operation, the caller's context and the window label together; whatever no grant
 * covers is refused. The refusal text is made separately and checks nothing itself, so a caller
 * must ask for the decision first.
 */
#include "permissions.h"

#include <set>

namespace corvella {

namespace {

std::vector<Grant> build_grants() {
  std::vector<std::string> ops;
  // Joins area and name into the exact key that checks compare, such as "window|close".
  auto add = [&ops](const char* area, std::initializer_list<const char*> names) {
    for (const char* n : names) ops.push_back(std::string(area) + "|" + n);
  };
  // The standard window grants (read-only queries and the maximise toggle).
  add("window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                 "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                 "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                 "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                 "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                 "scale_factor", "theme", "title"});
  // Window operations granted one by one.
  add("window", {"close", "hide", "show", "minimize", "set_always_on_top", "set_focus", "set_position",
                 "set_shadow", "set_size", "start_dragging"});
  // Granted a second time; a second identical grant changes nothing.
  add("window", {"inner_size", "outer_position", "is_visible", "is_always_on_top"});
  add("dialog", {"open", "save"});
  add("fs", {"write_text_file"});
  // "listen" stands twice, so the list holds two equal grants for it and the distinct count takes
  // them as one.
  add("event", {"emit", "emit_to", "listen", "unlisten", "listen"});
  add("app", {"version", "name", "identifier", "package_type", "shell_version", "register_listener",
              "remove_listener"});
  // The registered toggle shortcut's text, which the bar names in its texts.
  add("app", {"shortcut"});
  // The screen eyedropper, and the one read of a file the user dropped on the bar.
  add("eyedropper", {"available", "pick"});
  add("drop", {"read"});
  add("image", {"new", "from_bytes", "from_path", "rgba", "size"});
  add("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
               "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
               "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu", "set_as_help_menu",
               "is_checked", "set_checked", "set_icon"});
  add("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
               "is_absolute"});
  add("resources", {"close"});
  add("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
               "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
  add("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});

  std::vector<Grant> grants;
  grants.reserve(ops.size());
  // Every operation gets the same terms: local pages only, in window "main". The loop variable is
  // a non-const reference so that the string can be moved out; ops is not read again.
  for (std::string& op : ops) grants.push_back(Grant{std::move(op), true, {"main"}});
  return grants;
}

}  // namespace

const std::vector<Grant>& permission_grants() {
  static const std::vector<Grant> grants = build_grants();
  return grants;
}

std::size_t granted_operation_count() {
  std::set<std::string> distinct;
  // The set drops repeats, so this count is smaller than the size of the grant list.
  for (const Grant& g : permission_grants()) distinct.insert(g.operation);
  return distinct.size();
}

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking over the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Lets the star match nothing at first and remembers where to resume. With "ma*n" and
      // "main", star and mark both become 2, and "n" is then tried against "i".
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts just after it.
      // In the same example mark becomes 3, "n" meets "n", and the whole label is matched.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up here, so the pattern must be too, apart from trailing stars; an empty
  // label thus matches "" or "*" but not "?".
  return p == pattern.size();
}

bool operation_allowed(std::string_view operation, CallerContext context, std::string_view window_label) {
  for (const Grant& g : permission_grants()) {
    // A grant that does not fit is skipped rather than ending the search, since a later one for
    // the same operation may still allow the call.
    if (g.operation != operation) continue;
    if (g.local_only && context != CallerContext::Local) continue;
    for (const std::string& pattern : g.windows) {
      if (window_pattern_matches(pattern, window_label)) return true;
    }
  }
  return false;
}

std::string permission_refusal(std::string_view operation, std::string_view window_label) {
  return std::string(operation) + " not allowed on window " + std::string(window_label) +
         ": the page has no permission for it";
}

}  // namespace corvella
