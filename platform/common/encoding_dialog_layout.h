#pragma once
// The encoding dialog's texts and layout, which both backends build it from.
// Positions and sizes are in pixels at the main form's design resolution,
// relative to the dialog's client area; the dialog uses the main form's font.

#include <string_view>

#include "platform/form_description.h"

namespace platform::encoding_dialog {

struct TPart {
  std::string_view Name;  // the control's name, which tests find it by
  TBounds Bounds;
  std::u16string_view Text;
};

inline constexpr std::u16string_view kCaption = u"Кодировка файла";
inline constexpr int kClientWidth = 520;
inline constexpr int kClientHeight = 317;

inline constexpr TPart kListLabel{
    "ListLabel", {8, 8, 504, 15}, u"Файл не в кодировке UTF-8. Выберите кодировку:"};
inline constexpr TPart kList{"EncodingList", {8, 28, 160, 246}, u""};
inline constexpr TPart kPreview{"Preview", {176, 28, 336, 246}, u""};
inline constexpr TPart kOpenButton{"OpenButton", {356, 284, 75, 25}, u"Открыть"};
inline constexpr TPart kCancelButton{"CancelButton", {437, 284, 75, 25}, u"Отмена"};

}  // namespace platform::encoding_dialog
