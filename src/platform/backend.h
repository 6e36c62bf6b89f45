// Display back-ends: what shows the framebuffer to a person. The kernel
// owns the framebuffer and the colour registers and hands them to the
// back-end to present; a back-end never changes them.
#ifndef CBGEN_PLATFORM_BACKEND_H_
#define CBGEN_PLATFORM_BACKEND_H_

#include <cstdint>
#include <memory>

struct DisplayBackend {
  virtual ~DisplayBackend() = default;
  // Shows `pixels` (width * height colour indices, row by row) through
  // `dac` (256 * 3 six-bit components).
  virtual void Present(const std::uint8_t* pixels, const std::uint8_t* dac) = 0;
  // Handles pending window events; true once the operator asked to close.
  virtual bool CloseRequested() = 0;
};

// A window of width x height showing the screen, or null when no display
// can be opened (then the run goes on headless, without a message).
std::unique_ptr<DisplayBackend> OpenWindowBackend(int width, int height);

#endif  // CBGEN_PLATFORM_BACKEND_H_
