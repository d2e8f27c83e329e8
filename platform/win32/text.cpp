#include <algorithm>

#include "platform/win32/win32.h"

namespace platform::win32 {

std::u16string window_text(HWND window) {
  // The length may be an overestimate; the copy says how much there is.
  const int length = GetWindowTextLengthW(window);
  std::u16string text(std::size_t(std::max(length, 0)) + 1, u'\0');
  const int copied = GetWindowTextW(window, wide(text.data()), int(text.size()));
  text.resize(std::size_t(std::max(copied, 0)));
  return text;
}

}  // namespace platform::win32
