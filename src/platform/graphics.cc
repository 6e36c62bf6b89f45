#include "platform/graphics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/dac.h"
#include "platform/driver_file.h"
#include "platform/graphics_internal.h"
#include "platform/little_endian.h"
#include "platform/memory_reserve.h"
#include "platform/run_failure.h"

namespace {

// Registered drivers are held without allocating: registering must work,
// and fail plainly, however little memory is left.
constexpr int kMaxUserDrivers = 10;
struct UserDriver {
  char name[16];  // NUL-terminated
  int (*detect)();
};

// Pacing: the back-end raises its attention flag about 60 times a second
// (and when the operator closes the window). Every screen call, reads
// included, looks at that flag, which costs one load; only then does the
// kernel present, and only when the screen changed since the last time.
// Without a back-end the flag looked at is one that is never raised.
std::atomic<bool> never_raised{false};

struct Kernel {
  UserDriver drivers[kMaxUserDrivers];
  int driver_count = 0;
  int result = kGraphOk;
  bool up = false;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::unique_ptr<DisplayBackend> backend;
  // Back-ends whose display went away: never touched again (kept so that
  // they stay reachable).
  std::vector<DisplayBackend*> abandoned;
  std::atomic<bool>* attention = &never_raised;
  bool changed = false;   // since the last presentation
  bool headless = false;  // no window, whatever display is named
};

// Never destroyed: the exit of a run (from any thread) must not tear down
// a window back-end, whose destructor joins the window's thread. Not on
// the heap either: the first screen call must not need memory.
Kernel& K() {
  alignas(Kernel) static unsigned char storage[sizeof(Kernel)];
  static Kernel* const k = new (storage) Kernel;
  return *k;
}

bool OnScreen(const Kernel& k, int x, int y) {
  return k.up && x >= 0 && y >= 0 && x < k.width && y < k.height;
}

// Where the on-screen pixel (x, y) is held.
std::size_t PixelIndex(const Kernel& k, int x, int y) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(k.width) +
         static_cast<std::size_t>(x);
}

void Present(Kernel& k) {
  k.backend->Present(k.pixels.data(), DacTable());
  k.changed = false;
}

// The operator closed the window: the run ends here, like any other
// failure after graphics are up.
[[noreturn]] void OperatorClosed() { EndRun(RunFailure::kWindowClosed); }

// The display went away: the run goes on headless.
void Abandon(Kernel& k) {
  k.attention = &never_raised;
  k.abandoned.push_back(k.backend.release());
}

// The back-end asked for the kernel: a close request ends the run,
// otherwise a changed screen is presented.
[[gnu::noinline]] void Attend(Kernel& k) {
  k.attention->store(false, std::memory_order_relaxed);
  if (k.backend->Lost()) {
    Abandon(k);
    return;
  }
  if (k.backend->CloseRequested()) OperatorClosed();
  if (k.changed) Present(k);
}

void CloseUnanswered() { EndRunFromAnotherThread(RunFailure::kWindowClosed); }

inline void Poll(Kernel& k) {
  if (k.attention->load(std::memory_order_relaxed)) [[unlikely]]
    Attend(k);
}

#ifndef CBGEN_INSTALLED_DRIVER_DIR
#define CBGEN_INSTALLED_DRIVER_DIR ""
#endif
// Where the installed program keeps its driver file; "" for none.
const char* installed_driver_dir = CBGEN_INSTALLED_DRIVER_DIR;
// The folder of the program's binary as tests set it; null for the real one.
const char* program_dir = nullptr;

// The folder the running binary is in ("" when it cannot be told): where
// the build puts the driver file beside cbgen and cbtool.
std::string ProgramDir() {
  if (program_dir != nullptr) return program_dir;
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// The first registered driver whose detect callback claims the hardware,
// and the mode it claims; null when none does.
const UserDriver* ChooseDriver(const Kernel& k, int* mode) {
  for (int i = 0; i < k.driver_count; ++i) {
    const UserDriver& d = k.drivers[i];
    if (d.detect == nullptr) continue;
    const int m = d.detect();
    if (m >= 0) {
      *mode = m;
      return &d;
    }
  }
  return nullptr;
}

// Where the driver file NAME.DRV is read from: `pathtodriver`'s folder;
// with none given, the first of the current folder, the folder of the
// program's binary and the folder the program was installed with that
// holds a NAME.DRV at all (a file there that cannot be read or does not
// parse is its answer).
std::string DriverFilePath(const char* pathtodriver, const char* name) {
  std::string file = std::string(name) + ".DRV";
  const std::string folder = pathtodriver != nullptr ? pathtodriver : "";
  if (!folder.empty()) return folder.back() == '/' ? folder + file : folder + "/" + file;
  auto absent = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  };
  if (!absent(file)) return file;
  const std::string beside = ProgramDir();
  if (!beside.empty() && !absent(beside + "/" + file)) return beside + "/" + file;
  if (installed_driver_dir[0] != '\0') return std::string(installed_driver_dir) + "/" + file;
  return file;
}

// The screen of the mode, all index 0, with the default colour registers
// and a back-end: the window, unless headless or no display is named.
void StartScreen(Kernel& k, const DriverMode& mode) {
  k.pixels.assign(static_cast<size_t>(mode.width) * static_cast<size_t>(mode.height), 0);
  k.width = mode.width;
  k.height = mode.height;
  k.up = true;
  DacResetDefault();
  k.abandoned.reserve(4);
  k.backend = k.headless ? nullptr : OpenWindowBackend(k.width, k.height);
  if (k.backend) k.backend->unanswered_close = CloseUnanswered;
  k.attention = k.backend ? &k.backend->attention : &never_raised;
  k.changed = false;
  if (k.backend) Present(k);
}

void StartGraphics(Kernel& k, int* graphdriver, int* graphmode, const char* pathtodriver) {
  if (k.up) closegraph();
  if (!HoldMemoryReserve()) {
    k.result = kGraphNoMemory;
    return;
  }
  int mode = -1;
  const UserDriver* chosen =
      graphdriver != nullptr && *graphdriver == 0 ? ChooseDriver(k, &mode) : nullptr;
  if (chosen == nullptr) {
    k.result = kGraphNoDriver;
    return;
  }
  DriverFile file;
  switch (ReadDriverFile(DriverFilePath(pathtodriver, chosen->name), chosen->name, &file)) {
    case DriverFileRead::kOk:
      break;
    case DriverFileRead::kMissing:
      k.result = kGraphDriverFileMissing;
      return;
    case DriverFileRead::kInvalid:
      k.result = kGraphDriverFileInvalid;
      return;
  }
  const DriverMode* dm = FindDriverMode(file, mode);
  if (dm == nullptr) {
    k.result = kGraphModeNotListed;
    return;
  }
  StartScreen(k, *dm);
  *graphdriver = static_cast<int>(chosen - k.drivers) + 1;
  if (graphmode != nullptr) *graphmode = mode;
  k.result = kGraphOk;
}

}  // namespace

void GraphInternalChanged() {
  Kernel& k = K();
  k.changed = true;
  Poll(k);
}

int installuserdriver(const char* name, int (*detect)()) {
  Kernel& k = K();
  if (name == nullptr) name = "";
  // Not registered (initgraph then finds no driver): too many, or a name
  // longer than a driver's.
  if (k.driver_count == kMaxUserDrivers) return kGraphTooManyDrivers;
  if (std::strlen(name) >= sizeof k.drivers[0].name) return kGraphInvalidDriverName;
  UserDriver& d = k.drivers[k.driver_count];
  std::memcpy(d.name, name, std::strlen(name) + 1);
  d.detect = detect;
  return k.driver_count++;
}

void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver) {
  Kernel& k = K();
  try {
    StartGraphics(k, graphdriver, graphmode, pathtodriver);
  } catch (const std::bad_alloc&) {
    closegraph();
    k.result = kGraphNoMemory;
  }
}

int graphresult() {
  Kernel& k = K();
  int r = k.result;
  k.result = kGraphOk;
  return r;
}

void closegraph() {
  Kernel& k = K();
  if (k.backend && k.backend->Lost()) Abandon(k);
  if (k.backend) {
    Present(k);
    k.attention = &never_raised;
    k.backend.reset();
  }
  k.up = false;
  k.width = k.height = 0;
  k.pixels.clear();
  k.pixels.shrink_to_fit();
}

void GraphAttend() { Poll(K()); }

void GraphMapRect(int left, int top, int right, int bottom, const std::uint8_t* table) {
  Kernel& k = K();
  Poll(k);
  if (!k.up) return;
  const long x0 = std::max<long>(left, 0), x1 = std::min<long>(right, k.width - 1);
  const long y0 = std::max<long>(top, 0), y1 = std::min<long>(bottom, k.height - 1);
  if (x0 > x1 || y0 > y1) return;
  for (long y = y0; y <= y1; ++y) {
    std::uint8_t* row = &k.pixels[PixelIndex(k, 0, static_cast<int>(y))];
    for (long x = x0; x <= x1; ++x) row[x] = table[row[x]];
    k.changed = true;
    Poll(k);  // once a row: the window is answered as the pass goes
  }
}

PixelView GraphPixelView() {
  Kernel& k = K();
  if (!k.up) return {};
  return {k.pixels.data(), k.width, k.height};
}

bool GraphShown() {
  Kernel& k = K();
  if (k.backend && k.backend->Lost()) Abandon(k);
  return k.backend != nullptr;
}

void GraphSetTitle(const char* title) {
  Kernel& k = K();
  if (k.backend) k.backend->SetTitle(title);
}

void GraphHoldFinalScreen() {
  Kernel& k = K();
  if (!GraphShown()) return;
  Present(k);
  k.backend->WaitForDismissal();
}

int getmaxx() { return K().width - 1; }
int getmaxy() { return K().height - 1; }

unsigned getpixel(int x, int y) {
  Kernel& k = K();
  Poll(k);
  if (!OnScreen(k, x, y)) return 0;
  return k.pixels[PixelIndex(k, x, y)];
}

void putpixel(int x, int y, int color) {
  Kernel& k = K();
  if (!OnScreen(k, x, y)) {
    Poll(k);
    return;
  }
  k.pixels[PixelIndex(k, x, y)] = static_cast<std::uint8_t>(color);
  GraphInternalChanged();
}

// The widest and tallest bitmap: its header holds each side less one in
// 16 bits.
constexpr long kMaxImageSide = 65536;

unsigned imagesize(int left, int top, int right, int bottom) {
  long w = static_cast<long>(right) - left + 1;
  long h = static_cast<long>(bottom) - top + 1;
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return 0;
  return static_cast<unsigned>(4 + w * h);
}

void getimage(int left, int top, int right, int bottom, void* bitmap) {
  Kernel& k = K();
  long w = static_cast<long>(right) - left + 1;
  long h = static_cast<long>(bottom) - top + 1;
  if (bitmap == nullptr || w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return;
  auto* out = static_cast<std::uint8_t*>(bitmap);
  EncodeFixed16(out, static_cast<std::uint16_t>(w - 1));
  EncodeFixed16(out + 2, static_cast<std::uint16_t>(h - 1));
  Poll(k);
  std::uint8_t* p = out + 4;
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      int sx = static_cast<int>(left + x), sy = static_cast<int>(top + y);
      *p++ = OnScreen(k, sx, sy) ? k.pixels[PixelIndex(k, sx, sy)] : 0;
    }
  }
}

void putimage(int left, int top, const void* bitmap, int op) {
  Kernel& k = K();
  if (!k.up || bitmap == nullptr || op != 0) return;
  const auto* in = static_cast<const std::uint8_t*>(bitmap);
  const long w = DecodeFixed16(in) + 1L;
  const long h = DecodeFixed16(in + 2) + 1L;
  const std::uint8_t* src = in + 4;
  // The visible columns of every row: [x0, x1).
  const long x0 = left < 0 ? -static_cast<long>(left) : 0;
  const long x1 = std::min<long>(w, static_cast<long>(k.width) - left);
  for (long y = 0; y < h; ++y, src += w) {
    long sy = top + y;
    if (sy < 0 || sy >= k.height || x1 <= x0) continue;
    std::uint8_t* dst = &k.pixels[PixelIndex(k, 0, static_cast<int>(sy))];
    for (long x = x0; x < x1; ++x) dst[left + x] = src[x];
  }
  GraphInternalChanged();
}

std::uint8_t* GraphFramebuffer() {
  Kernel& k = K();
  return k.up ? k.pixels.data() : nullptr;
}

void GraphSetInstalledDriverDir(const char* dir) { installed_driver_dir = dir; }

void GraphSetProgramDir(const char* dir) { program_dir = dir; }

void GraphForgetDrivers() { K().driver_count = 0; }

void GraphSetHeadless(bool headless) { K().headless = headless; }
