/*
 * Answers questions of resolution for the rest of the Win32 code: the system's or a window's DPI,
 * element sizes, outer window rectangles and fonts. Each query that has a DPI-aware system call
 * tries it through a table of function pointers filled on first use, and falls back to an older
 * call when the pointer is null. The fallbacks lean on system_dpi, which in turn can ask the
 * screen's device context.
 */
#include "platform/win32/dpi.h"

#include <algorithm>

namespace platform::win32 {
namespace {

template <class Function>
Function* user32_function(const char* name) noexcept {
  return system_function<Function>(L"user32.dll", name);
}

// Looked up once: the program also runs on systems without these calls.
struct Dpi {
  UINT(WINAPI* for_system)() = user32_function<UINT WINAPI()>("GetDpiForSystem");
  UINT(WINAPI* for_window)(HWND) = user32_function<UINT WINAPI(HWND)>("GetDpiForWindow");
  int(WINAPI* metric_for_dpi)(int, UINT) = user32_function<int WINAPI(int, UINT)>("GetSystemMetricsForDpi");
  BOOL(WINAPI* adjust_for_dpi)
  (RECT*, DWORD, BOOL, DWORD,
   UINT) = user32_function<BOOL WINAPI(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
};

const Dpi& dpi_calls() noexcept {
  static const Dpi calls;
  return calls;
}

}  // namespace

UINT system_dpi() noexcept {
  if (dpi_calls().for_system != nullptr) return dpi_calls().for_system();
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? UINT(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT window_dpi(HWND window) noexcept {
  if (dpi_calls().for_window != nullptr) {
    // Zero means the window handle was not valid; the system's value then serves.
    const UINT dpi = dpi_calls().for_window(window);
    if (dpi != 0) return dpi;
  }
  return system_dpi();
}

int system_metric(int index, UINT dpi) noexcept {
  if (dpi_calls().metric_for_dpi != nullptr) return dpi_calls().metric_for_dpi(index, dpi);
  // The plain metric is for the system's resolution, so it is converted: 32 at 96 DPI becomes 48
  // at 144.
  return MulDiv(GetSystemMetrics(index), int(dpi), int(system_dpi()));
}

RECT window_rect_for_client(SIZE client, DWORD style, DWORD ex_style, UINT dpi) noexcept {
  RECT rect{0, 0, client.cx, client.cy};
  if (dpi_calls().adjust_for_dpi == nullptr ||
      !dpi_calls().adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
    // A failed call may have changed the rectangle, so it starts afresh.
    rect = {0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return rect;
}

HFONT create_font(const TFontDescription& description, DpiScale scale) noexcept {
  LOGFONTW font{};
  // A negative height asks for the character height without internal leading: 13 at 96 DPI becomes
  // -20 at 144.
  font.lfHeight = -scale(description.Height);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  // Longer names are cut to leave the zeroed last unit as terminator.
  const std::size_t length = std::min(description.Name.size(), std::size(font.lfFaceName) - 1);
  std::copy_n(description.Name.data(), length, font.lfFaceName);
  return CreateFontIndirectW(&font);
}

}  // namespace platform::win32
