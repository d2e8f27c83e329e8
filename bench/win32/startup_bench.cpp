// Start-up to a shown window: from CreateProcess until the program waits for
// input with its window visible, for quorvane.exe against a minimal window
// program, in turns. Each program is then closed with WM_CLOSE.
// Usage: win32_startup_bench.exe QUORVANE.EXE MINIMAL.EXE [RUNS]

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/win32/timing.h"

namespace {

struct Search {
  DWORD process;
  HWND window;
};

BOOL CALLBACK find_visible_window(HWND window, LPARAM data) noexcept {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search.process || !IsWindowVisible(window)) return TRUE;
  search.window = window;
  return FALSE;
}

// Seconds from the start until the program's window is shown and it waits for input.
std::optional<double> time_start_up(const std::wstring& program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring command_line = L"\"" + program + L"\"";
  const double start = quorvane::bench::seconds_now();
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return std::nullopt;
  }
  std::optional<double> elapsed;
  if (WaitForInputIdle(started.hProcess, 60000) == 0) {
    Search search{started.dwProcessId, nullptr};
    for (int wait = 0; wait < 60000 && search.window == nullptr; ++wait) {
      EnumWindows(find_visible_window, reinterpret_cast<LPARAM>(&search));
      if (search.window == nullptr) Sleep(1);
    }
    if (search.window != nullptr) {
      elapsed = quorvane::bench::seconds_now() - start;
      PostMessageW(search.window, WM_CLOSE, 0, 0);
    }
  }
  if (WaitForSingleObject(started.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 1);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return elapsed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: win32_startup_bench QUORVANE.EXE MINIMAL.EXE [RUNS]\n", stderr);
    return 2;
  }
  const std::wstring ours_program = argv[1];
  const std::wstring peer_program = argv[2];
  const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 21;

  // One start of each first, so that neither pays for a cold system alone.
  if (!time_start_up(ours_program) || !time_start_up(peer_program)) {
    std::fputs("a program did not start or showed no window\n", stderr);
    return 2;
  }
  std::vector<double> ours;
  std::vector<double> peer;
  for (int run = 0; run < runs; ++run) {
    const auto ours_time = time_start_up(ours_program);
    const auto peer_time = time_start_up(peer_program);
    if (!ours_time || !peer_time) {
      std::fputs("a program did not start or showed no window\n", stderr);
      return 2;
    }
    ours.push_back(*ours_time);
    peer.push_back(*peer_time);
  }
  return quorvane::bench::report("Start-up to a shown window", ours, peer, "a minimal Win32 window program",
                                 1.5)
             ? 0
             : 1;
}
