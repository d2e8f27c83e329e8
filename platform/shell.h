#pragma once
// The shell's "open" operation, shaped like the system call that the
// commands expect. Only "open" of an address or a file is offered.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

using HINSTANCE = std::intptr_t;  // above 32 on success
using HWND = QWidget*;

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr HINSTANCE SE_ERR_NOASSOC = 31;

struct TShellRequest {
  HWND Owner = nullptr;
  QString Operation;
  QString File;
  QString Parameters;
  QString Directory;
  int ShowCmd = 0;
};
using TShellHook = std::function<HINSTANCE(const TShellRequest&)>;

HINSTANCE ShellExecuteW(HWND Owner, const QString& Operation, const QString& File, const QString& Parameters,
                        const QString& Directory, int ShowCmd);

// Replaces the shell for tests; an empty hook restores the system's.
void SetShellHook(TShellHook Hook);
