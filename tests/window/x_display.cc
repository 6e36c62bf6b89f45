/*
 * Runs an Xvfb server and other programs as child processes, and looks at an X screen through
 * short-lived Xlib connections. A test hands the server's display string to the window search,
 * then the window found to the grab or the close request, so position and size are those at the
 * time of the search. The grabbed picture is compared with a framebuffer seen through its colour
 * registers. Children are reaped by polling against a deadline, which keeps a hung child from
 * hanging the tests.
 */
#include "window/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Waits up to `timeout_ms` for pid to end; its raw status, or -1.
int WaitPid(pid_t pid, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // Polls before looking at the deadline, so a timeout of 0 still notices a child that has
    // ended. Success reaps the child: its status can be had only once, and a later call for the
    // same pid gives -1.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Opens `display` quietly: Xlib says nothing on a failed open.
Display* Open(const std::string& display) { return XOpenDisplay(display.c_str()); }

// Xlib's default error handler ends the program; a vanished window is no
// reason for that in a test.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
  if (!OnPath("Xvfb")) {
    why_ = "Xvfb is not installed (tools/install-deps.sh installs the xvfb package)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    why_ = "no pipe for Xvfb's display number";
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The child inherits the pipe's write end across exec, under the same descriptor number, so the
  // number can be passed as text.
  const std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the test process. Ending also
    // closes the pipe, which the parent sees as end of file.
    _exit(127);
  }
  // With the parent's copy of the write end open, a dead Xvfb would never give end of file and the
  // loop below would sit out its 15 s.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    why_ = "cannot fork for Xvfb";
    return;
  }
  // Xvfb writes its display number once it takes connections.
  std::string number;
  auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    // The time left is worked out anew for each byte, so the 15 s cover the whole number and not
    // each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    why_ = "Xvfb did not start (no display number within 15 s)";
    kill(pid_, SIGKILL);
    WaitPid(pid_, 5000);
    // Keeps the destructor from signalling a pid that is no longer ours.
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  // The guard matters: kill with pid -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  // SIGTERM comes first so that the server can remove its lock file and socket; SIGKILL would
  // leave them behind.
  kill(pid_, SIGTERM);
  if (WaitPid(pid_, 5000) == -1) {
    kill(pid_, SIGKILL);
    WaitPid(pid_, 5000);
  }
}

XWindowInfo FindWindow(const std::string& display, const std::string& title) {
  XWindowInfo info;
  Display* d = Open(display);
  // A server that cannot be reached looks the same as a window not found, so WaitForWindow simply
  // tries again.
  if (d == nullptr) return info;
  XSetErrorHandler(IgnoreXError);
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  // Only direct children of the root are searched. Under a window manager that wraps windows in
  // frames, the titled window would sit a level deeper and be missed.
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && info.id == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes attr;
      if (!XGetWindowAttributes(d, children[i], &attr) || attr.map_state != IsViewable) continue;
      if (XFetchName(d, children[i], &name) && name != nullptr) {
        if (std::string(name).rfind(title, 0) == 0) {  // the title starts so
          Window child;
          int x = 0, y = 0;
          // The attributes give a position relative to the parent and outside the border;
          // translating the window's own origin gives the root coordinates that GrabWindow needs.
          XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
          info = {children[i], x, y, attr.width, attr.height};
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(d);
  return info;
}

XWindowInfo WaitForWindow(const std::string& display, const std::string& title, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    XWindowInfo w = FindWindow(display, title);
    if (w.id != 0 || Clock::now() >= deadline) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Shot GrabWindow(const std::string& display, const XWindowInfo& window) {
  Shot shot;
  Display* d = Open(display);
  if (d == nullptr) return shot;
  XSetErrorHandler(IgnoreXError);
  // The rectangle must lie wholly on the screen. Otherwise the server refuses the request, the
  // handler swallows the error and the null image leaves the Shot empty.
  XImage* image = XGetImage(d, DefaultRootWindow(d), window.x, window.y, window.width,
                            window.height, AllPlanes, ZPixmap);
  if (image != nullptr) {
    // Shifts the mask down to bit 0 and the pixel with it: with mask 0xff0000 the shift is 16, and
    // pixel 0x345678 gives 0x34. The zero test keeps an empty mask from looping forever.
    auto channel = [](unsigned long pixel, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
      return static_cast<std::uint8_t>((pixel >> shift) & mask);
    };
    shot.width = window.width;
    shot.height = window.height;
    shot.rgb.resize(3 * static_cast<size_t>(shot.width) * shot.height);
    std::uint8_t* out = shot.rgb.data();
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        *out++ = channel(p, image->red_mask);
        *out++ = channel(p, image->green_mask);
        *out++ = channel(p, image->blue_mask);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return shot;
}

bool SendCloseRequest(const std::string& display, const XWindowInfo& window) {
  Display* d = Open(display);
  if (d == nullptr) return false;
  XSetErrorHandler(IgnoreXError);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window.id;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  Status ok = XSendEvent(d, window.id, False, NoEventMask, &e);
  // Makes the server take in the event before the connection closes. True means only that the
  // request was sent, not that the program acted on it.
  XSync(d, False);
  XCloseDisplay(d);
  return ok != 0;
}

std::string ShotMismatches(const Shot& shot, const std::uint8_t* pixels, int width, int height,
                           const std::uint8_t* dac, int scale) {
  // Must come first, as the loop derives framebuffer positions from the shot's size. A failed grab
  // ends here as "window is 0x0".
  if (shot.width != width * scale || shot.height != height * scale) {
    return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  }
  long bad = 0;
  std::string first;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      // At scale 2 and width 640, screen pixel (81, 61) falls on framebuffer pixel (40, 30), at
      // offset 30 * 640 + 40 = 19240.
      const int i = pixels[(y / scale) * width + x / scale];
      const std::uint8_t* got = shot.At(x, y);
      // Masking to six bits keeps each lookup inside the 64 entries of kEightBit.
      const std::uint8_t want[3] = {kEightBit[dac[3 * i] & 63], kEightBit[dac[3 * i + 1] & 63],
                                    kEightBit[dac[3 * i + 2] & 63]};
      if (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) continue;
      if (bad++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "(%d,%d) index %d shows %d,%d,%d, not %d,%d,%d", x, y, i,
                      got[0], got[1], got[2], want[0], want[1], want[2]);
        first = text;
      }
    }
  }
  return bad == 0 ? "" : std::to_string(bad) + " pixels wrong, first " + first;
}

Background::Background(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::pair<std::string, std::string>>& set_env,
                       const std::vector<std::string>& unset_env, const std::string& input,
                       bool terminal) {
  int terminal_slave = -1;
  if (terminal && openpty(&terminal_fd_, &terminal_slave, nullptr, nullptr, nullptr) != 0) {
    terminal_fd_ = terminal_slave = -1;
  }
  char in_name[] = "/tmp/cbgen-bg-in-XXXXXX";
  // A file rather than a pipe lets the whole input be written before the program exists, with no
  // reader needed, and gives end of file after it.
  int in_fd = mkstemp(in_name);
  in_path_ = in_name;
  if (in_fd >= 0 && !input.empty()) {
    [[maybe_unused]] ssize_t n = write(in_fd, input.data(), input.size());
  }
  char out_name[] = "/tmp/cbgen-bg-out-XXXXXX";
  char err_name[] = "/tmp/cbgen-bg-err-XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  out_path_ = out_name;
  err_path_ = err_name;
  pid_ = fork();
  if (pid_ == 0) {
    // Parent and child share the file offset, which the write left at the end; without the rewind
    // the program would read nothing.
    lseek(in_fd, 0, SEEK_SET);
    if (terminal_slave >= 0) {
      // Leaves the test's session, and with it the test's controlling terminal.
      setsid();
      dup2(terminal_slave, 0);
    } else {
      dup2(in_fd, 0);
    }
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    ProcessOptions options;
    options.cwd = cwd;
    options.set_env = set_env;
    options.unset_env = unset_env;
    // ExecChild must not return, or the child would carry on in the parent's code below.
    ExecChild(argv, options);
  }
  close(in_fd);
  close(out_fd);
  close(err_fd);
  if (terminal_slave >= 0) {
    // Only the master side stays open here. Holding it until destruction is what keeps the
    // program's input from ending.
    close(terminal_slave);
    [[maybe_unused]] ssize_t n = write(terminal_fd_, input.data(), input.size());
  }
}

Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitPid(pid_, 5000);
  }
  if (terminal_fd_ >= 0) close(terminal_fd_);
  // The output files go with the object, so Out and Err have to be read before it is destroyed.
  unlink(in_path_.c_str());
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

bool Background::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // The child is reaped by now and its pid may be reused, so it is dropped; a later Wait returns
  // the stored status.
  pid_ = -1;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

int Background::Wait(int timeout_ms) {
  if (pid_ > 0) {
    int status = WaitPid(pid_, timeout_ms);
    if (status == -1) {
      kill(pid_, SIGKILL);
      WaitPid(pid_, 5000);
      status_ = -1;
    } else {
      // An exit with 3 arrives as raw status 768 and is stored as 3; death by a signal is stored
      // as -1.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_ = -1;
  }
  return status_;
}

// Reads the file afresh on each call, so it also serves while the program runs, giving what has
// been written so far.
std::string Background::Out() const { return Slurp(out_path_); }
std::string Background::Err() const { return Slurp(err_path_); }
