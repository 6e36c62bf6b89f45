// The SDL2 window back-end, the only file that includes SDL, built as a
// module of its own that the kernel loads only when a display is named. It
// runs on a thread of its own; why, and how it meets the kernel:
// README.md, "The window".
#include <SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::microseconds(16667);  // about 60 a second

// One picture to show: colour indices and the registers they go through.
struct Frame {
  std::vector<std::uint8_t> pixels;
  std::uint8_t dac[256 * 3] = {};
};

class WindowBackend final : public DisplayBackend {
 public:
  WindowBackend(int width, int height) : width_(width), height_(height) {
    pending_.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    shown_.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  }

  // Starts the window thread; false (and no thread) when no usable
  // display could be opened.
  bool Start() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return state_ != State::kStarting; });
    if (state_ == State::kRunning) return true;
    const bool lost = lost_;
    lock.unlock();
    // A display lost while the window was opening keeps its thread.
    if (lost) {
      thread_.detach();
    } else {
      thread_.join();
    }
    return false;
  }

  ~WindowBackend() override {
    std::unique_lock lock(mutex_);
    stop_ = true;
    if (thread_.joinable()) done_.wait(lock, [this] { return finished_ || lost_; });
    // From here on DisplayLost cannot reach this object.
    if (active == this) active = nullptr;
    lock.unlock();
    if (!thread_.joinable()) return;
    // A thread caught in a lost display never comes back: left alone, it
    // ends with the process.
    if (finished_) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  void Present(const std::uint8_t* pixels, const std::uint8_t* dac) override {
    {
      std::lock_guard lock(mutex_);
      std::memcpy(pending_.pixels.data(), pixels, pending_.pixels.size());
      std::memcpy(pending_.dac, dac, sizeof pending_.dac);
      frame_ready_ = true;
    }
  }

  bool CloseRequested() override {
    const bool closed = closed_.load(std::memory_order_acquire);
    if (closed) answered_.store(true, std::memory_order_release);
    return closed;
  }

  bool Lost() override {
    std::lock_guard lock(mutex_);
    return lost_;
  }

  void SetTitle(const char* title) override {
    std::lock_guard lock(mutex_);
    title_ = title;
    title_ready_ = true;
  }

  void WaitForDismissal() override {
    std::unique_lock lock(mutex_);
    holding_ = true;
    done_.wait(lock, [this] { return dismissed_ || lost_ || closed_.load(); });
    holding_ = false;
  }

 private:
  enum class State { kStarting, kRunning, kFailed };

  // Everything SDL happens here, on the window thread.
  void Run() {
    bool ok = Open();
    {
      std::lock_guard lock(mutex_);
      state_ = ok ? State::kRunning : State::kFailed;
    }
    started_.notify_all();
    if (!ok) {
      SDL_Quit();
      return;
    }
    TakeXErrors();  // again: SDL's start-up may have put its own in place
    auto next_tick = Clock::now() + kTick;
    for (;;) {
      auto now = Clock::now();
      if (now >= next_tick) {
        attention.store(true, std::memory_order_release);
        next_tick += kTick;
        if (next_tick < now) next_tick = now + kTick;
        WatchUnansweredClose(now);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count();
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, static_cast<int>(std::max<long long>(1, wait)))) {
        do Handle(e);
        while (SDL_PollEvent(&e));
      }
      bool stop, ready, retitle;
      std::string title;
      {
        std::lock_guard lock(mutex_);
        stop = stop_;
        ready = frame_ready_;
        if (ready) {
          std::swap(pending_.pixels, shown_.pixels);
          std::memcpy(shown_.dac, pending_.dac, sizeof shown_.dac);
          frame_ready_ = false;
        }
        retitle = title_ready_;
        if (retitle) title = title_;
        title_ready_ = false;
      }
      if (retitle) SDL_SetWindowTitle(window_, title.c_str());
      if (ready) Draw();
      if (stop) break;
    }
    SDL_DestroyWindow(window_);
    SDL_Quit();
    {
      std::lock_guard lock(mutex_);
      if (active == this) active = nullptr;
      finished_ = true;
    }
    done_.notify_all();
  }

  static int IgnoreError(Display*, XErrorEvent*) { return 0; }

  // libX11 found the display gone (the server ended, or the connection
  // broke). It would exit the process from here once this returns, so it
  // never returns: the kernel learns of the loss and goes on headless, and
  // this thread waits for the end of the process.
  // Only what outlives every back-end is touched after the lock: the back-end
  // may be gone as soon as it is released.
  static int DisplayLost(Display*) {
    {
      std::lock_guard lock(mutex_);
      if (WindowBackend* self = active; self != nullptr) {
        self->lost_ = true;
        if (self->state_ == State::kStarting) self->state_ = State::kFailed;
        self->attention.store(true, std::memory_order_release);
      }
    }
    started_.notify_all();
    done_.notify_all();
    for (;;) pause();
  }

  // A close the kernel has not asked about for a second: the run is
  // blocked outside any screen call (opening a picture that never comes,
  // say). It is ended from here, unless the operator is only dismissing
  // the final screen.
  void WatchUnansweredClose(Clock::time_point now) {
    if (!closed_.load(std::memory_order_acquire) || answered_.load(std::memory_order_acquire)) {
      return;
    }
    if (closed_at_ == Clock::time_point{}) closed_at_ = now;
    bool holding;
    {
      std::lock_guard lock(mutex_);
      holding = holding_;
    }
    if (!holding && now - closed_at_ >= std::chrono::seconds(1) && unanswered_close != nullptr) {
      unanswered_close();
    }
  }

  // The request to close: the window goes away at once; the run ends at
  // the kernel's next call (or, while the final screen is held, closes).
  void RequestClose() {
    SDL_HideWindow(window_);
    closed_.store(true, std::memory_order_release);
    attention.store(true, std::memory_order_release);
    done_.notify_all();
  }

  // libX11's answers to a broken display and to a failed request end the
  // process; these are the window's own instead, in place before SDL
  // opens the display.
  void TakeXErrors() {
    {
      std::lock_guard lock(mutex_);
      active = this;
    }
    XSetIOErrorHandler(DisplayLost);
    // A request about a window that is going away (at the end of a run)
    // can fail. Nothing the window asks of the display is worth the run.
    XSetErrorHandler(IgnoreError);
  }

  bool Open() {
    TakeXErrors();
    // The run answers Ctrl-C as it does without a window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Draw through the window surface, without any 3-D renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Try only the kind of display the environment names, so that no other
    // video driver is probed (and none prints on standard error). An
    // SDL_VIDEODRIVER set by the user still wins over this hint.
    const bool x11 = NamesX11(), wayland = NamesWayland();
    if (x11 && !wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (wayland && !x11) SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    // SDL falls back on drivers that show nothing: that is no display.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
        std::strcmp(driver, "dummy") == 0) {
      return false;
    }
    SDL_Rect usable{0, 0, width_, height_};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, width_, height_};
    const int scale = WindowScale(width_, height_, usable.w, usable.h);
    window_ = SDL_CreateWindow("cbgen", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width_ * scale, height_ * scale, SDL_WINDOW_SHOWN);
    if (window_ == nullptr) return false;
    Draw();
    return true;
  }

  void Handle(const SDL_Event& e) {
    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      RequestClose();
    } else if (e.type == SDL_KEYDOWN) {
      bool holding;
      {
        std::lock_guard lock(mutex_);
        holding = holding_;
        if (holding) dismissed_ = true;
      }
      if (holding) {
        done_.notify_all();
      } else if (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_q) {
        RequestClose();  // during the run, Escape and q are the close button
      }
    } else if (e.type == SDL_WINDOWEVENT && (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                             e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      Draw();
    }
  }

  // Shows `shown_` in the window, scaled by the largest whole factor that
  // fits the window's surface, centred, the rest black.
  void Draw() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    const int scale = std::max(1, std::min(surface->w / width_, surface->h / height_));
    const int out_w = std::min(surface->w, width_ * scale);
    const int out_h = std::min(surface->h, height_ * scale);
    const int left = (surface->w - out_w) / 2, top = (surface->h - out_h) / 2;

    // Where the window surface is not 32-bit, draw into a 32-bit surface
    // and let SDL convert.
    SDL_Surface* target = surface;
    SDL_Surface* staging = nullptr;
    if (surface->format->BytesPerPixel != 4) {
      staging =
          SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
      if (staging == nullptr) return;
      target = staging;
    }
    Uint32 colour[256];
    for (int i = 0; i < 256; ++i) {
      colour[i] = SDL_MapRGB(target->format, DacTo8Bit(shown_.dac[3 * i]),
                             DacTo8Bit(shown_.dac[3 * i + 1]), DacTo8Bit(shown_.dac[3 * i + 2]));
    }
    if (out_w != target->w || out_h != target->h) {
      SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    }
    if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
    auto* base = static_cast<std::uint8_t*>(target->pixels);
    for (int y = 0; y < height_ && y * scale < out_h; ++y) {
      const std::uint8_t* src =
          &shown_.pixels[static_cast<size_t>(y) * static_cast<size_t>(width_)];
      auto* first = reinterpret_cast<Uint32*>(base + static_cast<size_t>(top + y * scale) *
                                                         static_cast<size_t>(target->pitch)) +
                    left;
      for (int x = 0; x < width_ && x * scale < out_w; ++x) {
        const Uint32 c = colour[src[x]];
        for (int k = 0; k < scale; ++k) first[x * scale + k] = c;
      }
      for (int k = 1; k < scale && y * scale + k < out_h; ++k) {
        std::memcpy(
            base + static_cast<size_t>(top + y * scale + k) * static_cast<size_t>(target->pitch) +
                4 * static_cast<size_t>(left),
            first, 4 * static_cast<size_t>(out_w));
      }
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    if (staging != nullptr) {
      SDL_BlitSurface(staging, nullptr, surface, nullptr);
      SDL_FreeSurface(staging);
    }
    SDL_UpdateWindowSurface(window_);
  }

  // One window at a time: the lock and the signals are the process's, and
  // never destroyed, so that a thread caught in a lost display never
  // touches a freed one.
  static inline std::mutex& mutex_ = *new std::mutex;
  static inline std::condition_variable& started_ = *new std::condition_variable;
  // finished_, lost_, dismissed_ or a close
  static inline std::condition_variable& done_ = *new std::condition_variable;
  // The back-end whose window thread is running, for DisplayLost; guarded
  // by mutex_.
  static inline WindowBackend* active = nullptr;

  const int width_, height_;
  std::thread thread_;
  State state_ = State::kStarting;  // guarded by mutex_
  bool stop_ = false;               // guarded by mutex_
  bool finished_ = false;           // guarded by mutex_: the thread is done with SDL
  bool lost_ = false;               // guarded by mutex_: the display went away
  bool holding_ = false;            // guarded by mutex_: in WaitForDismissal
  bool dismissed_ = false;          // guarded by mutex_: a key while holding
  bool frame_ready_ = false;        // guarded by mutex_
  bool title_ready_ = false;        // guarded by mutex_
  std::string title_;               // guarded by mutex_
  Frame pending_;                   // guarded by mutex_
  Frame shown_;                     // window thread only
  SDL_Window* window_ = nullptr;    // window thread only
  Clock::time_point closed_at_{};   // window thread only
  std::atomic<bool> closed_{false};
  std::atomic<bool> answered_{false};  // the kernel has seen the close
};

}  // namespace

// The module's one entry point (backend.h, "The window module").
extern "C" [[gnu::visibility("default")]] DisplayBackend* CbgenOpenWindow(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  // No memory for the frames or no thread for the window: headless too.
  try {
    auto backend = std::make_unique<WindowBackend>(width, height);
    if (!backend->Start()) return nullptr;
    return backend.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}
