// The shell call and its test seam.

#include "platform/shell.h"

#include "platform/common/backend.h"

namespace {

// Packs a shell call's arguments into one request and gives it to the hook kept in a
// function-local static, or to the backend while that hook is empty, so setting an empty hook
// brings the backend back.
TShellHook& shell_hook() {
  static TShellHook hook;
  return hook;
}

// Null becomes empty text, so whoever receives the request cannot tell an omitted argument from an
// empty one.
UnicodeString text_or_empty(const char16_t* text) {
  return text != nullptr ? UnicodeString(text) : UnicodeString();
}

}  // namespace

HINSTANCE ShellExecuteW(HWND Owner, const char16_t* Operation, const char16_t* File,
                        const char16_t* Parameters, const char16_t* Directory, int ShowCmd) {
  const TShellRequest request{Owner,
                              text_or_empty(Operation),
                              text_or_empty(File),
                              text_or_empty(Parameters),
                              text_or_empty(Directory),
                              ShowCmd};
  const std::intptr_t result =
      shell_hook() ? shell_hook()(request) : platform::backend::shell_execute(request);
  // The system answers with a number dressed as a handle.
  return reinterpret_cast<HINSTANCE>(result);
}

void SetShellHook(TShellHook Hook) {
  shell_hook() = std::move(Hook);
}
