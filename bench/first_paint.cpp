// Starts a program and measures the time until its first window is painted:
// from the launch to the first look at a viewable top-level window of the
// process (by _NET_WM_PID) that holds at least 48 distinct colours, which a
// blank or half-made window does not and a page with text does. Then ends the
// program (SIGTERM, SIGKILL after 5 s) and prints the milliseconds.
//
//   first_paint [--timeout SECONDS] COMMAND [ARGS...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

constexpr size_t painted_colours = 48;
constexpr int smallest_side = 32;

using Clock = std::chrono::steady_clock;

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::optional<long> window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<long> pid;
  if (data && type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

bool viewable(Display* display, Window window, int& width, int& height) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  width = attributes.width;
  height = attributes.height;
  return attributes.map_state == IsViewable && width >= smallest_side && height >= smallest_side;
}

// A viewable window of the process anywhere under `parent` (a window manager
// puts the program's windows inside its frames).
std::optional<Window> find_window(Display* display, Window parent, long pid, Atom pid_atom) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    int width = 0, height = 0;
    if (window_pid(display, children[i], pid_atom) == pid && viewable(display, children[i], width, height)) {
      found = children[i];
    } else {
      found = find_window(display, children[i], pid, pid_atom);
    }
  }
  if (children) XFree(children);
  return found;
}

bool painted(Display* display, Window window) {
  int width = 0, height = 0;
  if (!viewable(display, window, width, height)) return false;
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return false;
  std::unordered_set<unsigned long> colours;
  for (int y = 0; y < height && colours.size() < painted_colours; ++y) {
    for (int x = 0; x < width && colours.size() < painted_colours; ++x) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size() >= painted_colours;
}

void end_program(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A net against a hang: a busy machine can take minutes for a start.
  double timeout_seconds = 300;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
    timeout_seconds = std::atof(argv[2]);
    first = 3;
  }
  if (first >= argc || timeout_seconds <= 0) {
    std::fprintf(stderr, "usage: first_paint [--timeout SECONDS] COMMAND [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first_paint: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);

  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "first_paint: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }

  const auto deadline = start + std::chrono::duration<double>(timeout_seconds);
  std::optional<Window> window;
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "first_paint: the program ended before it painted a window\n");
      return 1;
    }
    if (!window) window = find_window(display, DefaultRootWindow(display), pid, pid_atom);
    if (window && painted(display, *window)) {
      const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      end_program(pid);
      std::printf("%.0f\n", elapsed);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end_program(pid);
  std::fprintf(stderr, "first_paint: no painted window within %.0f s\n", timeout_seconds);
  return 1;
}
