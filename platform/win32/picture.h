#pragma once
// Pictures stored among the program's resources (RCDATA, JPEG or any format
// the system's imaging component reads), decoded into a bitmap for drawing.

#include <optional>
#include <string_view>

#include "platform/win32/win32.h"

namespace platform::win32 {

struct Picture {
  GdiObject<HBITMAP> bitmap;  // a top-down DIB section, 32 bits a pixel
  SIZE size{0, 0};
};

// Nothing when the resource is missing or cannot be decoded: a picture is
// decoration, and the window works without it.
[[nodiscard]] std::optional<Picture> load_picture(std::string_view resource);

// Decodes encoded picture bytes; nothing when they cannot be decoded.
[[nodiscard]] std::optional<Picture> decode_picture(std::string_view bytes);

}  // namespace platform::win32
