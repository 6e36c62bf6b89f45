// Display back-ends: what shows the framebuffer to a person. The kernel
// owns the framebuffer and the colour registers and hands them to the
// back-end to present; a back-end never changes them.
//
// Only the kernel's thread calls a back-end. A back-end may do its own work
// on a thread of its own; it then reaches the kernel only through
// `attention`.
#ifndef CBGEN_PLATFORM_BACKEND_H_
#define CBGEN_PLATFORM_BACKEND_H_

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/dac.h"

struct DisplayBackend {
  virtual ~DisplayBackend() = default;
  // Shows `pixels` (width * height colour indices, row by row) through
  // `dac` (256 * 3 six-bit components). Both are copied before the call
  // returns; the picture appears shortly after.
  virtual void Present(const std::uint8_t* pixels, const std::uint8_t* dac) = 0;
  // True once the operator asked to close the window (its close button,
  // or Escape or q in it). Cheap; stays true.
  virtual bool CloseRequested() = 0;
  // True once the display went away: nothing is shown any more, and the
  // back-end must be left alone (it may be destroyed, but nothing else).
  virtual bool Lost() = 0;
  // The window's title from now on (copied); shown at the next tick.
  virtual void SetTitle(const char* title) = 0;
  // Returns once the operator presses a key in the window or closes it, or
  // the display is lost. The window keeps being redrawn meanwhile.
  virtual void WaitForDismissal() = 0;

  // Raised by the back-end, from any thread, when it wants the kernel:
  // about 60 times a second (a presentation may be due) and at once when
  // the operator asks to close. The kernel looks at it on every screen
  // call and lowers it before it calls Present or CloseRequested.
  std::atomic<bool> attention{false};

  // Set by the kernel: called on the back-end's own thread when a close
  // request has gone a second without the kernel asking about it (the run
  // is blocked outside the screen) and the final screen is not being held.
  // It ends the run.
  void (*unanswered_close)() = nullptr;
};

// A window of width x height showing the screen, or null when no display
// can be opened (then the run goes on headless, without a message and
// without writing anything to standard error). With neither DISPLAY nor
// WAYLAND_DISPLAY set (a WAYLAND_DISPLAY that is no full path counts only
// with XDG_RUNTIME_DIR set) no display is tried at all, and nothing of the
// window is loaded. Displays that show nothing (SDL's "offscreen" and
// "dummy" drivers) count as none.
std::unique_ptr<DisplayBackend> OpenWindowBackend(int width, int height);

// The window module: libcbgen_window.so, beside the program or in
// lib/cbgen under the install prefix, loaded (never unloaded) by
// OpenWindowBackend when a display is named. It exports
//   extern "C" DisplayBackend* CbgenOpenWindow(int width, int height);
// which gives a new back-end (the caller owns it) or null. A module that
// cannot be loaded means headless, silently.
inline constexpr char kWindowModule[] = "libcbgen_window.so";

inline bool DisplayVariableSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}
// Whether an X display is named.
inline bool NamesX11() { return DisplayVariableSet("DISPLAY"); }
// Whether a Wayland display is named: a socket in XDG_RUNTIME_DIR unless
// the name is a full path; without that folder no connection is possible
// (and the Wayland library would say so on standard error).
inline bool NamesWayland() {
  const char* v = std::getenv("WAYLAND_DISPLAY");
  if (v == nullptr || *v == '\0') return false;
  return *v == '/' || DisplayVariableSet("XDG_RUNTIME_DIR");
}

// The whole factor a width x height window is scaled by on a display of
// usable size display_w x display_h: the largest one with which the window
// takes at most two thirds of the display each way, and at least 1.
constexpr int WindowScale(int width, int height, int display_w, int display_h) {
  if (width <= 0 || height <= 0) return 1;
  const int sx = 2 * display_w / (3 * width);
  const int sy = 2 * display_h / (3 * height);
  const int s = sx < sy ? sx : sy;
  return s > 1 ? s : 1;
}

#endif  // CBGEN_PLATFORM_BACKEND_H_
