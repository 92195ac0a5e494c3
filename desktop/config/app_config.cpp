/*
 * Fills one configuration record from literals on first use and hands out a read-only reference to
 * it. The policy line and the plugin settings are put together from that record on each call. The
 * window icon is drawn in code and kept in a static of its own, while version parsing touches no
 * shared state. No start-up call is needed, because each static is built by whichever call reaches
 * it first.
 */
#include "app_config.h"

#include <charconv>
#include <algorithm>
#include <cmath>

namespace corvella {

namespace {

// Base64 of the whole minisign public-key file of the update-signing key.
constexpr const char* kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDQxNjMyQjE1NzJDQjQ1QQpSV1JhdEN4WHNUSVdSQlNuTjgrZElGMzF5Zzd1ZWNCeVRuNmhaSGFqc2phQmQrM011M3pYcHhLRQo=";

AppConfig build_config() {
  AppConfig c;
  c.product_name = "Corvella";
  c.version = "6.3.0";
  c.identifier = "io.corvella.desktop";
  c.description = "Color palette manager for designers";
  c.authors = "Corvella";
  c.frontend_dist = "../dist";

  WindowConfig& w = c.window;
  w.label = "main";
  w.url = "index.html";
  w.title = "Corvella";
  w.width = 760;
  w.height = 96;
  w.min_width = 400;
  w.min_height = 52;
  w.visible = false;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.resizable = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.drop_handled_by_shell = false;
  w.focus = true;
  w.zoom_hotkeys = false;
  w.incognito = false;

  c.csp_directives = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      "font-src 'self' data:",
      "connect-src ipc: http://ipc.localhost",
  };
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.companion_binaries = {"binaries/corvella-host"};
  c.deep_link_schemes = {"corvella"};
  c.update_endpoints = {"https://updates.corvella.io/updates/update.json"};
  c.update_pubkey = kUpdatePubkey;
  return c;
}

// A rounded off-white tile with coral, pale yellow and mint blocks across the middle.
std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  const double radius = 3.5;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Coverage of the rounded square [0,16) with corner radius 3.5, sampled 4×4.
      int inside = 0;
      // Sixteen sample points per pixel give a soft edge. Pixel (1,0) has 5 of them inside the
      // corner's circle, so its alpha is 255 * 5 / 16, rounded to 80; pixel (0,0) has none and
      // stays fully transparent.
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          double fx = x + (sx + 0.5) / 4.0;
          double fy = y + (sy + 0.5) / 4.0;
          // Clamping to 3.5..12.5 finds the nearest point of the inner square. Beside a straight
          // side only one of dx and dy is non-zero, so the rounding shows at the corners alone.
          double cx = std::clamp(fx, radius, kIconSize - radius);
          double cy = std::clamp(fy, radius, kIconSize - radius);
          double dx = fx - cx, dy = fy - cy;
          if (dx * dx + dy * dy <= radius * radius) ++inside;
        }
      }
      std::uint8_t r = 0xF7, g = 0xF4, b = 0xEE;
      if (y >= 5 && y <= 10) {
        if (x >= 2 && x <= 5) { r = 0xF2; g = 0x7F; b = 0x6B; }         // coral
        else if (x >= 6 && x <= 9) { r = 0xF8; g = 0xE2; b = 0x8C; }    // pale yellow
        else if (x >= 10 && x <= 13) { r = 0x8E; g = 0xD8; b = 0xB8; }  // mint
      }
      std::uint8_t* p = &px[(y * kIconSize + x) * 4];
      p[0] = r;
      p[1] = g;
      p[2] = b;
      // Coverage goes into alpha only; the colour bytes are not multiplied by it.
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * inside / 16.0));
    }
  }
  return px;
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = build_config();
  return config;
}

Result<Version> parse_version(std::string_view text) {
  Version v;
  int* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // The digit test is needed because from_chars would accept a minus sign, and the end test
    // keeps *p inside the view. A number too large for int fails through ec.
    if (p == end || *p < '0' || *p > '9') return make_error("invalid version: " + std::string(text));
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc()) return make_error("invalid version: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return make_error("invalid version: " + std::string(text));
      ++p;
    }
  }
  // Text after the third number is refused, so "6.3.0-beta" fails here, while "6.3" already fails
  // at the missing second dot.
  if (p != end) return make_error("invalid version: " + std::string(text));
  return v;
}

std::string content_security_policy(const std::vector<std::string>& script_hash_sources) {
  std::string out;
  for (const std::string& directive : app_config().csp_directives) {
    if (!out.empty()) out += "; ";
    out += directive;
    // The sources must join this directive before the next "; " is added, or they would fall under
    // another one.
    if (directive.rfind("script-src", 0) == 0) {
      for (const std::string& source : script_hash_sources) out += " " + source;
    }
  }
  return out;
}

nlohmann::json plugin_config() {
  const AppConfig& c = app_config();
  nlohmann::json config = nlohmann::json::object();
  // Each doubled brace makes an object with one key, giving {"desktop": {"schemes": ["corvella"]}}
  // here.
  config["deep-link"] = {{"desktop", {{"schemes", c.deep_link_schemes}}}};
  config["updater"] = {{"endpoints", c.update_endpoints}, {"pubkey", c.update_pubkey}};
  return config;
}

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_window_icon() {
  static const auto icon = draw_icon();
  return icon;
}

}  // namespace corvella
