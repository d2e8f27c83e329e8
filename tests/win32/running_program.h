#pragma once
// A Windows program of ours started for real, on a command line, and found
// and read through its windows as any other program may.

#include <windows.h>

#include <filesystem>
#include <string>

#include "scripttext/files/file_names.h"

namespace testing_win32 {

class RunningProgram {
 public:
  // PROGRAM (UTF-8) with ARGUMENTS (a command line's rest, quoted already) in FOLDER;
  // CREATE_SUSPENDED among FLAGS keeps it from running until resume().
  RunningProgram(const char* program, const std::wstring& arguments, const std::filesystem::path& folder,
                 DWORD flags = 0) {
    const std::wstring path = std::filesystem::absolute(scripttext::path_from_utf8(program));
    std::wstring command_line = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              folder.c_str(), &startup, &process_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  [[nodiscard]] bool started() const noexcept { return started_; }

  void resume() const { ResumeThread(process_.hThread); }

  // Its visible top-level window of the class now, if it has one.
  [[nodiscard]] HWND window(const wchar_t* window_class) const {
    Search search{process_.dwProcessId, window_class, nullptr};
    EnumWindows(find, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // Its visible top-level window of the class, waited for (up to 30 s); none if it never shows.
  [[nodiscard]] HWND await_window(const wchar_t* window_class) const {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 30000; Sleep(100)) {
      if (HWND found = window(window_class); found != nullptr) return found;
    }
    return nullptr;
  }

  // Closes it as its user would, and says whether it ended (within 30 s).
  [[nodiscard]] bool close(HWND window) const {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return ended_within(30000);
  }

  [[nodiscard]] bool ended_within(DWORD milliseconds) const {
    return WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
  }

  // Its exit status once it has ended.
  [[nodiscard]] DWORD exit_status() const {
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  struct Search {
    DWORD process_id;
    const wchar_t* window_class;
    HWND found;
  };
  static BOOL CALLBACK find(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, int(std::size(name)));
    if (owner != search.process_id || !IsWindowVisible(window) || std::wstring(name) != search.window_class) {
      return TRUE;
    }
    search.found = window;
    return FALSE;
  }

  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// A window's text read from another process, as any program may read it.
inline std::u16string text_of_window(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return u"(no answer)";
  std::u16string text(length + 1, u'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 5000, &copied);
  text.resize(copied);
  return text;
}

}  // namespace testing_win32
