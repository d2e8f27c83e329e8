#pragma once
// Screen resolution. The calls that know about each monitor's resolution
// came with Windows 10; on older systems the system-wide value stands in.

#include "platform/form_description.h"
#include "platform/win32/win32.h"

namespace platform::win32 {

// A length in pixels at the design resolution, converted to the screen's.
struct DpiScale {
  int design = 96;
  int actual = 96;
  [[nodiscard]] int operator()(int length) const noexcept { return MulDiv(length, actual, design); }
};

[[nodiscard]] UINT system_dpi() noexcept;
[[nodiscard]] UINT window_dpi(HWND window) noexcept;

// The size of a system element (SM_CXICON...) at a resolution.
[[nodiscard]] int system_metric(int index, UINT dpi) noexcept;

// The outer rectangle of a window whose client area is `client`.
[[nodiscard]] RECT window_rect_for_client(SIZE client, DWORD style, DWORD ex_style, UINT dpi) noexcept;

// A window's font at a resolution: the description gives the character
// height in pixels at the design resolution.
[[nodiscard]] HFONT create_font(const TFontDescription& description, DpiScale scale) noexcept;

}  // namespace platform::win32
