// An X server of our own for the window tests (Xvfb, started and stopped
// by the test), and the few X client calls the tests need: finding a
// window by its title, reading what the screen shows over it, and sending
// it the close request a window manager sends for the close button.
#ifndef CBGEN_TESTS_WINDOW_X_DISPLAY_H_
#define CBGEN_TESTS_WINDOW_X_DISPLAY_H_

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class XvfbServer {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits and waits (at
  // most 15 s) until it takes connections. On failure ok() is false and
  // why() says what went wrong.
  XvfbServer(int width, int height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }  // e.g. ":3"

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

// An RGB picture, row by row, 3 bytes a pixel.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* At(int x, int y) const {
    return &rgb[3 * (static_cast<size_t>(y) * width + x)];
  }
};

struct XWindowInfo {
  unsigned long id = 0;  // 0: not found
  int x = 0, y = 0;      // top-left corner on the screen
  int width = 0, height = 0;
};

// The mapped top-level window whose title starts with `title` on `display`
// (cbgen's title grows as a run goes on); id 0 when there
// is none (yet).
XWindowInfo FindWindow(const std::string& display, const std::string& title);
// Waits up to `timeout_ms` for such a window.
XWindowInfo WaitForWindow(const std::string& display, const std::string& title, int timeout_ms);

// What the screen shows over the window's rectangle, read from the root
// window as a screenshot would. Empty on failure.
Shot GrabWindow(const std::string& display, const XWindowInfo& window);

// How each 6-bit register component must show on the 8-bit screen: the
// six bits, then their top two bits again.
inline constexpr std::uint8_t kEightBit[64] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,
    65,  69,  73,  77,  81,  85,  89,  93,  97,  101, 105, 109, 113, 117, 121, 125,
    130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174, 178, 182, 186, 190,
    195, 199, 203, 207, 211, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255,
};

// The pixels of `shot` that do not show the framebuffer `pixels` (width x
// height colour indices) through the registers `dac` (256 * 3 six-bit
// components), at `scale` screen pixels per framebuffer pixel; "" when all
// do, else how many and the first.
std::string ShotMismatches(const Shot& shot, const std::uint8_t* pixels, int width, int height,
                           const std::uint8_t* dac, int scale);

// Sends the window the WM_DELETE_WINDOW request, as a window manager does
// when its close button is pressed. False when the request could not be sent.
bool SendCloseRequest(const std::string& display, const XWindowInfo& window);

// A fixture whose tests share one 800 x 600 Xvfb server, started once for
// the suite. A test is skipped, with the reason, where it could not start.
class XvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer(800, 600); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->ok()) GTEST_SKIP() << server_->why();
  }
  static inline XvfbServer* server_ = nullptr;
};

// A program running in the background with its output going to files.
class Background {
 public:
  // Starts argv[0] in `cwd` with the changes to the environment; standard
  // input holds `input` and then ends. With `terminal`, standard input is a
  // terminal instead (a pseudo-terminal this object holds), as an operator
  // at the keyboard gives it: `input` is typed into it, and it never ends.
  Background(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::pair<std::string, std::string>>& set_env,
             const std::vector<std::string>& unset_env, const std::string& input = "",
             bool terminal = false);
  ~Background();  // kills the program if it still runs
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits up to `timeout_ms` for the end; the exit status 0..255, or -1
  // when it is killed by a signal or has not ended in time (then it is
  // killed).
  int Wait(int timeout_ms);
  bool Running();
  pid_t pid() const { return pid_; }  // -1 once it has ended
  // False when a terminal was asked for and none could be had (no
  // /dev/pts); standard input is then `input` as without one.
  bool has_terminal() const { return terminal_fd_ >= 0; }
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int terminal_fd_ = -1;  // the pseudo-terminal's master side
  std::string in_path_, out_path_, err_path_;
};

// Waits up to `timeout_ms` for `condition` to hold, looking every 10 ms.
template <typename F>
bool WaitFor(F condition, int timeout_ms) {
  for (int waited = 0;; waited += 10) {
    if (condition()) return true;
    if (waited >= timeout_ms) return false;
    usleep(10000);
  }
}

#endif  // CBGEN_TESTS_WINDOW_X_DISPLAY_H_
