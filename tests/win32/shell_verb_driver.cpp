// For the scripts that test installed programs under Wine: starts a verb's
// command lines as Explorer does for a selection (one process each, in quick
// succession, none waited for), waits for the message box with a title,
// writes its text to standard output as UTF-8 and closes it with its button,
// as its user would; then waits for the processes to end.
// Usage: shell_verb_driver TITLE COMMAND_LINE...
// Exit status: 0; 1 no box came within 60 s; 2 usage; 3 a second box came
// (its text follows the first's), or a process did not end.

#include <windows.h>

#include <string>
#include <vector>

#include "scripttext/files/file_names.h"
#include "tests/win32/running_program.h"

namespace {

constexpr int kBoxText = 0xFFFF;
constexpr DWORD kBoxWaitMs = 60000;
constexpr DWORD kEndWaitMs = 30000;

struct Search {
  std::wstring title;
  HWND found;
};

BOOL CALLBACK find_box(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  wchar_t name[64] = {};
  GetClassNameW(window, name, int(std::size(name)));
  if (!IsWindowVisible(window) || std::wstring(name) != L"#32770") return TRUE;
  const std::u16string title = testing_win32::text_of_window(window);
  if (std::wstring(title.begin(), title.end()) != search.title) return TRUE;
  search.found = window;
  return FALSE;
}

HWND await_box(const std::wstring& title, DWORD limit_ms) {
  Search search{title, nullptr};
  for (const DWORD start = GetTickCount(); GetTickCount() - start < limit_ms; Sleep(100)) {
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
  }
  return nullptr;
}

void write_out(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

// Writes the box's text and closes it.
void read_and_close(HWND box) {
  write_out(scripttext::utf8_from_utf16(testing_win32::text_of_window(GetDlgItem(box, kBoxText))) + "\n");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring title = argv[1];
  std::vector<HANDLE> processes;
  for (int i = 2; i < argc; ++i) {
    std::wstring command_line = argv[i];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      return 2;
    }
    CloseHandle(process.hThread);
    processes.push_back(process.hProcess);
  }
  HWND box = await_box(title, kBoxWaitMs);
  if (box == nullptr) return 1;
  read_and_close(box);
  if (processes.empty()) return 0;
  if (WaitForMultipleObjects(DWORD(processes.size()), processes.data(), TRUE, kEndWaitMs) == WAIT_OBJECT_0) {
    return 0;
  }
  if (HWND second = await_box(title, 1000); second != nullptr) {
    write_out("(a second box)\n");
    read_and_close(second);
  }
  return 3;
}
