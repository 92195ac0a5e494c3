/*
 * Places, clips and covers one native window, whose handle is asked for again on each operation.
 * Covering copies the on-screen part of a rectangle into a separate layered window and then cloaks
 * the real one, so a still picture stands in its place; uncovering brings the real window back
 * before the picture goes. The picture window is kept between covers and only shown or hidden.
 * Numbers from the caller pass the shared checks before a native call uses them, and failures come
 * back as short phrases.
 */
#include "shell/win32/win32_window_operations.h"

#include <dwmapi.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "shell/window_checks.h"

namespace corvella {

namespace {

constexpr const wchar_t* kPictureClass = L"CorvellaStandIn";

// "the window could not be hidden (0x80263001)", or "shown".
std::string cloak_failure_text(bool cloaking, HRESULT code) {
  // A failing HRESULT is negative; going through DWORD keeps its 32 bits as they are, so eight
  // digits and the ending null fit the buffer.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(static_cast<DWORD>(code)));
  return std::string("the window could not be ") + (cloaking ? "hidden" : "shown") + " (0x" + hex + ")";
}

// A cloaked window still counts as visible to the system but is not drawn by the compositor, so
// uncloaking needs no ShowWindow.
Status set_cloaked(HWND window, bool cloaked) {
  BOOL value = cloaked ? TRUE : FALSE;
  HRESULT result = DwmSetWindowAttribute(window, DWMWA_CLOAK, &value, sizeof(value));
  if (FAILED(result)) return make_error(cloak_failure_text(cloaked, result));
  return Status::success();
}

// The box all monitors together cover (the virtual screen), in physical pixels.
PixelRect screens_box() {
  // The origin is negative when a monitor stands left of or above the primary one: left -1920 with
  // a width of 3840 gives right 1920.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return PixelRect{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// Waits for the compositor's next frame, twice.
void wait_two_frames() {
  DwmFlush();
  DwmFlush();
}

// Shows a copy of the screen's rectangle at `at` of `size` in the picture window, which it
// also places and sizes over the rectangle.
Status show_picture(HWND picture, POINT at, SIZE size) {
  HDC screen = GetDC(nullptr);
  if (!screen) return make_error("the screen could not be read");
  HDC memory = CreateCompatibleDC(screen);
  if (!memory) {
    ReleaseDC(nullptr, screen);
    return make_error("the picture could not be made");
  }
  // Made from the screen's context: a fresh memory context holds a monochrome bitmap, and one
  // compatible with it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size.cx, size.cy);
  if (!bitmap) {
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return make_error("the picture could not be made");
  }
  HGDIOBJ previous = SelectObject(memory, bitmap);
  bool made = BitBlt(memory, 0, 0, size.cx, size.cy, screen, at.x, at.y, SRCCOPY) != FALSE;
  if (made) {
    POINT destination = at;
    SIZE extent = size;
    POINT source{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, 0};
    // Position, size and content change in this one call, and the system keeps its own copy of the
    // pixels, so the bitmap can be freed below.
    made = UpdateLayeredWindow(picture, screen, &destination, &extent, memory, &source, 0, &blend, ULW_OPAQUE) != FALSE;
  }
  // A bitmap cannot be deleted while it is selected, so the previous one goes back first. This
  // runs before `made` is looked at, so a failed copy releases its handles too.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!made) return make_error("the picture could not be made");

  // 0x53: SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE.
  if (!SetWindowPos(picture, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE)) {
    ShowWindow(picture, SW_HIDE);
    return make_error("the picture could not be shown");
  }
  return Status::success();
}

}  // namespace

Win32WindowOperations::Win32WindowOperations(WindowHandleSource handle) : handle_(std::move(handle)) {}

Result<HWND> Win32WindowOperations::window_handle() const {
  // Calling an empty std::function would throw, so a missing source becomes an ordinary error.
  if (!handle_) return make_error(no_window_handle_text("the shell has no window"));
  auto handle = handle_();
  if (!handle) return make_error(no_window_handle_text(handle.error()));
  return handle;
}

Result<HWND> Win32WindowOperations::ensure_picture_window() {
  // IsWindow catches a picture window that was destroyed in the meantime; a new one is then made.
  if (picture_ && IsWindow(picture_)) return picture_;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = 0;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = instance;
  window_class.hIcon = nullptr;
  window_class.hCursor = nullptr;
  window_class.hbrBackground = nullptr;
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = kPictureClass;
  window_class.hIconSm = nullptr;
  (void)RegisterClassExW(&window_class);  // a second registration fails harmlessly
  // Without WS_VISIBLE the window starts hidden, and show_picture gives it its real size.
  // UpdateLayeredWindow needs the layered style, which together with the transparent style lets
  // clicks through.
  HWND made = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                              kPictureClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (!made) return make_error("the picture window could not be made");
  picture_ = made;
  return picture_;
}

void Win32WindowOperations::hide_picture() const {
  if (picture_) ShowWindow(picture_, SW_HIDE);
}

Status Win32WindowOperations::cover_now(const RegionRect& rect) {
  auto window = window_handle();
  if (!window) return make_error(window.error());
  DWORD owner = GetWindowThreadProcessId(*window, nullptr);
  // Zero means the handle no longer names a window. Both cases are refused before anything on the
  // screen changes.
  if (owner == 0 || owner != GetCurrentThreadId()) return make_error("not on the window's own thread");
  auto pixels = check_region_rect(rect.x, rect.y, rect.width, rect.height);
  if (!pixels) return make_error(pixels.error());
  RECT outer{};
  if (!GetWindowRect(*window, &outer)) return make_error("the window would not say where it is");
  // Only the part of the rectangle on the screens can be seen, and only it is pictured: a
  // picture of the whole rectangle could ask for gigabytes.
  const PixelRect screens = screens_box();
  // Example: a window at left -100 with a rectangle from 20 to 300 spans -80 to 200; on screens
  // starting at 0 the picture starts at 0 and is 200 wide.
  const POINT at{std::max<LONG>(outer.left + pixels->left, screens.left),
                 std::max<LONG>(outer.top + pixels->top, screens.top)};
  const SIZE size{std::min<LONG>(outer.left + pixels->right, screens.right) - at.x,
                  std::min<LONG>(outer.top + pixels->bottom, screens.bottom) - at.y};
  auto picture = ensure_picture_window();
  if (!picture) return make_error(picture.error());

  // A rectangle wholly off the screens gives a zero or negative extent: there is nothing to copy,
  // and the cloak still follows.
  if (size.cx > 0 && size.cy > 0) {
    Status shown = show_picture(*picture, at, size);
    if (!shown) return shown;
  }
  // The picture has to be on the screen before the window vanishes, or what lies below would flash
  // through.
  wait_two_frames();
  Status cloaked = set_cloaked(*window, true);
  if (!cloaked) {
    // The window is still showing, so the picture must not stay on top of it.
    ShowWindow(*picture, SW_HIDE);
    return cloaked;
  }
  wait_two_frames();
  return Status::success();
}

// The reverse order of cover_now: uncloak, wait until the window is drawn, then hide the picture.
// The picture also goes when there is no handle or the uncloaking fails.
Status Win32WindowOperations::uncover_now() {
  auto window = window_handle();
  if (!window) {
    hide_picture();
    return make_error(window.error());
  }
  Status shown = set_cloaked(*window, false);
  if (shown) wait_two_frames();
  hide_picture();
  return shown;
}

// The answer arrives before this call returns, so a caller must be ready for `done` to run inside
// it.
void Win32WindowOperations::cover(const RegionRect& rect, WindowAnswer done) { done(cover_now(rect)); }

void Win32WindowOperations::uncover(WindowAnswer done) { done(uncover_now()); }

// Both checks come before the single SetWindowPos, so a refused position or size leaves the window
// as it was.
Status Win32WindowOperations::place(double x, double y, double width, double height) {
  auto window = window_handle();
  if (!window) return make_error(window.error());
  const PixelRect screens = screens_box();
  auto position = check_window_position(x, y, screens);
  if (!position) return make_error(position.error());
  auto size = check_window_size(width, height, screens);
  if (!size) return make_error(size.error());
  // 0x14: SWP_NOZORDER | SWP_NOACTIVATE.
  if (!SetWindowPos(*window, nullptr, position->x, position->y, size->width, size->height,
                    SWP_NOZORDER | SWP_NOACTIVATE)) {
    return make_error("the window would not move");
  }
  return Status::success();
}

Status Win32WindowOperations::set_region(const std::optional<RegionRect>& rect) {
  auto window = window_handle();
  if (!window) return make_error(window.error());
  if (rect) {
    auto pixels = check_region_rect(rect->x, rect->y, rect->width, rect->height);
    if (!pixels) return make_error(pixels.error());
    HRGN region = CreateRectRgn(pixels->left, pixels->top, pixels->right, pixels->bottom);
    if (!region) return make_error("the window region could not be made");
    if (!SetWindowRgn(*window, region, TRUE)) {
      // Ownership passes to the system only on success; a refused region is still ours to delete.
      DeleteObject(region);
      return make_error("the window refused the region");
    }
    return Status::success();  // the system owns the region now
  }
  // Clearing carries on after a failure, so the window is uncloaked and the picture hidden even
  // then; only the region's failure is reported.
  Status answer = Status::success();
  if (!SetWindowRgn(*window, nullptr, TRUE)) answer = make_error("the window refused the region");
  (void)set_cloaked(*window, false);
  hide_picture();
  return answer;
}

}  // namespace corvella
