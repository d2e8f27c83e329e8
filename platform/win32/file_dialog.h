#pragma once
// The system's file dialogs (GetOpenFileNameW, GetSaveFileNameW): how a
// dialog component's settings become an OPENFILENAMEW, apart from showing it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/win32/win32.h"

namespace platform::win32 {

// Room for the longest name the system knows ("\\?\" names of 32,767 units).
inline constexpr std::size_t kFileNameCapacity = 32768;

// "Name|*.a;|Name2|*.b;" as the system's list: "Name\0*.a;\0Name2\0*.b;\0\0".
[[nodiscard]] std::u16string system_filter_list(std::u16string_view filter);

// An OPENFILENAMEW with the buffers it points into. The platform's default
// options: any name is accepted, an existing one is not asked about, one file
// only, the read-only box hidden, the dialog resizable; no default extension,
// no initial folder, no title of its own.
class FileDialogRequest {
 public:
  FileDialogRequest(HWND owner, std::u16string_view filter, int filter_index, std::u16string_view file_name,
                    std::size_t capacity = kFileNameCapacity);
  FileDialogRequest(const FileDialogRequest&) = delete;
  FileDialogRequest& operator=(const FileDialogRequest&) = delete;

  [[nodiscard]] OPENFILENAMEW& settings() noexcept { return settings_; }
  [[nodiscard]] const OPENFILENAMEW& settings() const noexcept { return settings_; }
  [[nodiscard]] const std::u16string& filters() const noexcept { return filters_; }

  // The name the user chose, once the dialog has returned.
  [[nodiscard]] std::u16string_view chosen_name() const noexcept;

  // After FNERR_BUFFERTOOSMALL: room for the size that the dialog reported.
  void grow_to_reported_size();

 private:
  void point_settings_at_buffers() noexcept;

  std::u16string filters_;
  std::vector<char16_t> name_;
  OPENFILENAMEW settings_{};
};

}  // namespace platform::win32
