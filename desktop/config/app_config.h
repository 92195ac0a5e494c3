// The desktop program's fixed configuration: identity, the bar window `main`,
// the content security policy and the settings of the deep-link and update services.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace corvella {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;  // the user may resize; the page's window logic always may
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drop_handled_by_shell = false;
  bool focus = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string frontend_dist;
  WindowConfig window;
  std::vector<std::string> csp_directives;
  std::vector<std::string> icons;
  std::vector<std::string> companion_binaries;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
};

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// The one configuration record; built once, read-only afterwards.
const AppConfig& app_config();

// "major.minor.patch", each part a plain decimal number.
Result<Version> parse_version(std::string_view text);

// The policy line of the record, with the given script hash sources added to
// the script sources ("script-src 'self' 'sha256-…'").
std::string content_security_policy(const std::vector<std::string>& script_hash_sources = {});

// The shell-service settings: "deep-link" and "updater".
nlohmann::json plugin_config();

// The default window icon: 16 × 16 RGBA, rows top to bottom.
constexpr int kIconSize = 16;
const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_window_icon();

}  // namespace corvella
