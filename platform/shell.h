#pragma once
// The shell's "open" operation, shaped like the system call that the
// commands expect. Under Win32 it is the system's own; elsewhere only "open"
// of an address or a file is offered.

#include <cstdint>
#include <functional>

#include "platform/system.h"

// The system's value (same definition as the system header's).
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

HINSTANCE ShellExecuteW(HWND Owner, const char16_t* Operation, const char16_t* File,
                        const char16_t* Parameters, const char16_t* Directory, int ShowCmd);

// What the test seam receives in place of the shell; it answers as the shell
// would: above 32 on success.
struct TShellRequest {
  HWND Owner = nullptr;
  UnicodeString Operation;
  UnicodeString File;
  UnicodeString Parameters;
  UnicodeString Directory;
  int ShowCmd = 0;
};
using TShellHook = std::function<std::intptr_t(const TShellRequest&)>;

// The test seam for the shell; an empty hook restores the system's.
void SetShellHook(TShellHook Hook);
