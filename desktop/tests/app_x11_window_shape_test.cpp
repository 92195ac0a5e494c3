// The bar window's shape on a real X server (an Xvfb of the test's own, no compositor): a
// painted list longer than one X request holds reaches the server whole and leaves the
// connection sound.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/x11_window_operations.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace corvella {
namespace {

// An Xvfb on a free display number, ended with the test.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // Ends with the test, and holds none of its output open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // The server writes its display number and a newline once it takes clients.
    while (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c == '\n' && !number.empty()) name_ = ":" + number;
  }
  ~OwnDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct Extents {
  int x, y, width, height;
  bool operator==(const Extents&) const = default;
};

// The smallest box around a window's shape of one kind, from the rectangles the server holds.
Extents shape_extents(Display* display, ::Window xid, int kind) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, xid, kind, &count, &ordering);
  int left = 1 << 20, top = 1 << 20, right = -(1 << 20), bottom = -(1 << 20);
  for (int i = 0; i < count; ++i) {
    left = std::min<int>(left, rects[i].x);
    top = std::min<int>(top, rects[i].y);
    right = std::max<int>(right, rects[i].x + rects[i].width);
    bottom = std::max<int>(bottom, rects[i].y + rects[i].height);
  }
  if (rects) XFree(rects);
  return count == 0 ? Extents{0, 0, 0, 0} : Extents{left, top, right - left, bottom - top};
}

TEST(X11WindowShape, PaintedListsBeyondOneRequestReachTheServerWhole) {
  // A connection that lost step with the server would wait for an answer for ever.
  signal(SIGALRM, [](int) {
    static const char text[] = "the X connection stopped answering\n";
    (void)!write(2, text, sizeof text - 1);
    _exit(1);
  });
  alarm(60);
  OwnDisplay server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb to run against";
  setenv("DISPLAY", server.name().c_str(), 1);
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_widget_realize(window);
  X11WindowOperations ops(window);
  GdkWindow* gw = gtk_widget_get_window(window);
  Display* display = GDK_WINDOW_XDISPLAY(gw);
  const ::Window xid = GDK_WINDOW_XID(gw);

  // Single pixels filling a square: only every one of them together gives its full height.
  struct Case {
    int side;  // the square's side in pixels
    const char* what;
  };
  const Case cases[] = {
      {100, "a list one request holds"},
      {200, "more than one request holds (40000 pixels)"},
      {250, "nearly two requests' worth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RegionRect> pixels;
    for (int y = 0; y < c.side; ++y) {
      for (int x = 0; x < c.side; ++x) pixels.push_back(RegionRect{double(x + 10), double(y + 20), 1, 1});
    }
    ASSERT_TRUE(ops.set_painted(pixels).ok());
    const Extents want{10, 20, c.side, c.side};
    EXPECT_EQ(shape_extents(display, xid, ShapeBounding), want);
    EXPECT_EQ(shape_extents(display, xid, ShapeInput), want);
  }
  // The connection still answers in step.
  XSync(display, False);
  ASSERT_TRUE(ops.set_painted(std::nullopt).ok());
  gtk_widget_destroy(window);
  alarm(0);
}

}  // namespace
}  // namespace corvella
