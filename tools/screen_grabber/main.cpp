// Grabs the whole screen again and again (XGetImage of the root window) and says, for each
// grab, how many pixels are black and how many pixels of a watched rectangle are black or the
// desktop's background (the rectangle should stay painted). Tests of the bar window read it.
//
//   screen_grabber [--interval-ms N] [--max-ms N] [--background RRGGBB] [--worst FILE]
//
// Lines on standard input: "rect X Y W H" watches that rectangle, "rect none" none; "mark TEXT"
// is echoed between the grabs; "quit" or the end of input ends. One line per grab on standard output:
//   grab <ms since start> black <n> box <x> <y> <w> <h> unpainted <n>
// and at the end "done <grabs>". --worst writes the grab with the most black pixels as a PPM.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

bool near_black(unsigned r, unsigned g, unsigned b) { return r <= 16 && g <= 16 && b <= 16; }

void write_ppm(const std::string& path, const std::vector<unsigned char>& rgb, int width, int height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::fwrite(rgb.data(), 1, rgb.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  long interval_ms = 30;
  long max_ms = 300000;
  unsigned background = 0;
  bool has_background = false;
  std::string worst_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--interval-ms") interval_ms = std::clamp(std::strtol(value, nullptr, 10), 1L, 10000L);
    else if (key == "--max-ms") max_ms = std::clamp(std::strtol(value, nullptr, 10), 1L, 3600000L);
    else if (key == "--background") background = static_cast<unsigned>(std::strtoul(value, nullptr, 16)), has_background = true;
    else if (key == "--worst") worst_path = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  const ::Window root = RootWindow(display, screen);
  const unsigned bg_r = (background >> 16) & 0xff, bg_g = (background >> 8) & 0xff, bg_b = background & 0xff;

  Rect watched;
  bool watching = false;
  bool input_open = true;
  std::string pending;
  long most_black = -1;
  std::vector<unsigned char> worst;
  const auto start = std::chrono::steady_clock::now();
  long grabs = 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (;;) {
    const long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > max_ms) break;
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) break;
    ++grabs;
    // The usual 24-bit screen: pixels read straight from the image.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000;
    long black = 0, unpainted = 0;
    int left = width, top = height, right = -1, bottom = -1;
    const bool keep = !worst_path.empty();
    std::vector<unsigned char> rgb;
    if (keep) rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      const bool row_watched = watching && y >= watched.y && y < watched.y + watched.h;
      for (int x = 0; x < width; ++x) {
        const unsigned long p = direct ? reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line)[x]
                                       : XGetPixel(image, x, y);
        const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        const bool is_black = near_black(r, g, b);
        if (is_black) {
          ++black;
          left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        }
        if (row_watched && x >= watched.x && x < watched.x + watched.w &&
            (is_black || (has_background && r == bg_r && g == bg_g && b == bg_b))) {
          ++unpainted;
        }
        if (keep) {
          unsigned char* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
          out[0] = static_cast<unsigned char>(r), out[1] = static_cast<unsigned char>(g), out[2] = static_cast<unsigned char>(b);
        }
      }
    }
    XDestroyImage(image);
    if (keep && black > most_black) {
      most_black = black;
      worst.swap(rgb);
    }
    if (black == 0) left = top = 0, right = bottom = -1;
    std::printf("grab %ld black %ld box %d %d %d %d unpainted %ld\n", elapsed, black, left, top, right - left + 1,
                bottom - top + 1, unpainted);

    // Orders on standard input, waiting at most one interval for them.
    struct pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (!input_open) fd.fd = -1;
    if (poll(&fd, 1, static_cast<int>(interval_ms)) > 0 && (fd.revents & (POLLIN | POLLHUP))) {
      char chunk[256];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
      if (pending.size() > 4096) pending.erase(0, pending.size() - 4096);
      bool quit = false;
      for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, at);
        pending.erase(0, at + 1);
        Rect r;
        if (line == "quit") quit = true;
        else if (line == "rect none") watching = false;
        else if (line.rfind("mark ", 0) == 0) std::printf("%s\n", line.substr(0, 80).c_str());
        else if (std::sscanf(line.c_str(), "rect %d %d %d %d", &r.x, &r.y, &r.w, &r.h) == 4) watched = r, watching = true;
      }
      if (quit) break;
    }
  }
  if (!worst_path.empty() && !worst.empty()) write_ppm(worst_path, worst, width, height);
  std::printf("done %ld\n", grabs);
  XCloseDisplay(display);
  return 0;
}
