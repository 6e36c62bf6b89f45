// The graphics kernel: a 256-colour screen of 8-bit colour indices, started
// through a loadable user driver and shown through the colour registers
// (dac.h). Coordinates are screen pixels, (0, 0) top left, x to the right,
// y downwards.
//
// Failures: initgraph is the only call that reports one, through
// graphresult(). Every other call works on whatever screen is up; before
// initgraph (or after closegraph) the screen is empty: reads give 0 and
// writes change nothing.
//
// Ending the run: while a window shows the screen, the operator can close
// it. Then any screen call (getpixel, putpixel, getimage, putimage, the
// colour register loads) can end the run right there, as
// RunFailure::kWindowClosed (run_failure.h): graphics closed, the message,
// status 255. Callers hold nothing that must outlive such a call.
#ifndef CBGEN_PLATFORM_GRAPHICS_H_
#define CBGEN_PLATFORM_GRAPHICS_H_

#include <cstdint>

#include "platform/pixel_view.h"

// graphresult() codes. 0 is success; each start-up fault has its own code.
enum : int {
  kGraphOk = 0,
  kGraphNoDriver = -1,           // no detect callback claimed the hardware
  kGraphDriverFileMissing = -2,  // the driver file cannot be opened
  kGraphDriverFileInvalid = -3,  // the driver file does not parse, or names another driver
  kGraphModeNotListed = -4,      // the driver file does not list the requested mode
  kGraphNoMemory = -5,           // the framebuffer could not be allocated
  kGraphTooManyDrivers = -6,     // installuserdriver: ten drivers are registered already
  kGraphInvalidDriverName = -7,  // installuserdriver: a name of 16 characters or more
};

// Registers a user driver by name with its detect callback. The callback
// takes nothing and returns the graphics mode to use (0 or more) or a
// negative value when the hardware is absent. Returns the driver's number,
// or kGraphTooManyDrivers or kGraphInvalidDriverName when it is not
// registered.
int installuserdriver(const char* name, int (*detect)());

// Starts graphics. With *graphdriver == 0 the registered detect callbacks
// are called in order of registration; the first that returns 0 or more
// chooses its driver and *graphmode. The driver file NAME.DRV is read from
// `pathtodriver`; "" means the current directory, and when that holds no
// NAME.DRV at all, the folder of the program's binary (where the build
// puts it), and when that holds none either, the folder the installed
// program keeps it in (share/cbgen under the install prefix). On success
// the whole
// screen holds index 0, the colour registers hold the standard default
// palette and a display back-end is chosen (a window when a display can be
// opened, otherwise none, silently). On failure nothing is started and
// graphresult() tells why.
void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver);

// The result of the last start-up; reading it resets it to kGraphOk.
int graphresult();

// Closes the screen (and the window, after showing it once more). When the
// window's display went away, nothing of it is touched.
void closegraph();

int getmaxx();  // largest x; the width is one more
int getmaxy();  // largest y; the height is one more

// Colour index at (x, y); 0 outside the screen.
unsigned getpixel(int x, int y);
// Sets (x, y) to `color` (taken modulo 256); outside the screen nothing changes.
void putpixel(int x, int y, int color);

// Row images: a 4-byte header (width - 1, height - 1 as 16-bit
// little-endian words) followed by one byte per pixel, left to right.
// imagesize gives the bytes needed to store the rectangle (4 + w * h).
unsigned imagesize(int left, int top, int right, int bottom);
// Stores the rectangle into `bitmap` (which holds imagesize() bytes);
// pixels off the screen are stored as 0.
void getimage(int left, int top, int right, int bottom, void* bitmap);
// Draws an image with its top-left corner at (left, top). Only copy mode
// (op 0) is offered; the parts of the image that lie off the screen are
// not drawn.
void putimage(int left, int top, const void* bitmap, int op);

// For work that goes on for a long time without a screen call (a trainer
// walking windows off the screen): the same attention a screen call gives
// the back-end, so a close request ends the run here too. Costs one load.
void GraphAttend();

// Replaces every pixel p from (left, top) to (right, bottom), both ends
// included, by table[p] (table holds 256 entries): what a getpixel and a
// putpixel of each pixel in turn do, rows from the top, each from the
// left, in one pass. The parts off the screen change nothing.
void GraphMapRect(int left, int top, int right, int bottom, const std::uint8_t* table);

// The screen's pixels as a read-only view (empty when graphics are not
// up). It stays valid until graphics close and shows every later change.
PixelView GraphPixelView();

// Whether a window shows the screen (false when headless, or once its
// display went away: the run then goes on headless).
bool GraphShown();
// The window's title from now on; nothing without a window. Shown at the
// window's own pace, so it may be called often.
void GraphSetTitle(const char* title);
// Shows the screen as it is and returns once the operator presses a key in
// the window or closes it; at once without a window. A close here is the
// end of the hold, not a failure.
void GraphHoldFinalScreen();

// For the program's own tests and benchmarks: the framebuffer, row by row,
// (getmaxx() + 1) * (getmaxy() + 1) bytes; null when graphics are not up.
std::uint8_t* GraphFramebuffer();
// For tests: forgets every registered user driver.
void GraphForgetDrivers();
// While set, initgraph opens no window, whatever display the environment
// names: for programs that use the screen without showing it.
void GraphSetHeadless(bool headless);

#endif  // CBGEN_PLATFORM_GRAPHICS_H_
