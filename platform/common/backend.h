#pragma once
// What the shared part of the platform layer asks of the backend (Qt or
// Win32). Only the platform layer includes this.

#include <cstdint>
#include <optional>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace platform::backend {

struct DialogChoice {
  UnicodeString file_name;
  int filter_index = 0;  // 0 when the dialog does not say
};

// Shows the system's file dialog for `dialog`, set up with its filter, its
// last name and filter index; nothing when the user cancels.
[[nodiscard]] std::optional<DialogChoice> show_file_dialog(const TCommonDialog& dialog);

// Shows the encoding dialog modally over its owner, the list and preview set
// up from `dialog`; the index chosen, or nothing when the user cancels or the
// dialog's own code failed (then `dialog` keeps the error).
[[nodiscard]] std::optional<int> show_encoding_dialog(TEncodingDialog& dialog);

// Shows a modal message box and returns when it is closed.
void show_message_box(const TMessageBoxRequest& request);

// The window that has the focus now, or none.
[[nodiscard]] HWND active_window() noexcept;

// The shell's own "open"; above 32 on success.
[[nodiscard]] std::intptr_t shell_execute(const TShellRequest& request);

// The full name of the running program.
[[nodiscard]] UnicodeString executable_path();

}  // namespace platform::backend
