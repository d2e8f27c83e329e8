// quorvane-recode: Explorer's "Перекодировать в UTF-8". Explorer starts the
// verb's command once for each selected file; the first instance gathers the
// names of the others (a message-only window of a known class, WM_COPYDATA),
// runs quorvane-cli.exe once on them all and shows its outcome in one message
// box. A window program: no console ever flashes.

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli/recode_verb.h"

namespace {

using quorvane_verb::Box;

constexpr wchar_t kGatherClass[] = L"QuorvaneRecodeGather";
// Per session, as the windows that FindWindowExW sees are.
constexpr wchar_t kGatherLock[] = L"Local\\QuorvaneRecodeGather";
// WM_COPYDATA's tag for a list of names, each ended by a zero.
constexpr ULONG_PTR kNamesTag = 0x5152564E;
// Explorer starts the instances of one selection within a few tens of
// milliseconds of each other; a pause this long ends the selection.
constexpr ULONGLONG kQuietMs = 400;
// However many names keep coming, the run starts after this long.
constexpr ULONGLONG kLongestGatherMs = 10000;
constexpr DWORD kHandOverTimeoutMs = 5000;
constexpr wchar_t kCli[] = L"quorvane-cli.exe";

std::wstring utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::wstring text(std::size_t(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0)),
                    L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), int(text.size()));
  return text;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  std::string bytes(std::size_t(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                                    nullptr, nullptr)),
                    '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), int(bytes.size()), nullptr,
                      nullptr);
  return bytes;
}

std::wstring system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer, length);
  LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
  return message.empty() ? L"error " + std::to_wstring(error) : message;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) noexcept : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() noexcept {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] HANDLE* out() noexcept { return &handle_; }

 private:
  HANDLE handle_;
};

// Held while an instance looks for the gathering window or takes its place,
// so that two instances started together never both gather.
class GatherLock {
 public:
  GatherLock() : mutex_(CreateMutexW(nullptr, FALSE, kGatherLock)) {
    if (mutex_.get() != nullptr) WaitForSingleObject(mutex_.get(), INFINITE);
  }
  GatherLock(const GatherLock&) = delete;
  GatherLock& operator=(const GatherLock&) = delete;
  ~GatherLock() {
    if (mutex_.get() != nullptr) ReleaseMutex(mutex_.get());
  }

 private:
  Handle mutex_;
};

struct Gathering {
  std::vector<std::wstring> names;
  ULONGLONG last_arrival = GetTickCount64();
};

void add_names(Gathering& gathering, const COPYDATASTRUCT& data) {
  const auto* units = static_cast<const wchar_t*>(data.lpData);
  const std::wstring_view all(units, units == nullptr ? 0 : data.cbData / sizeof(wchar_t));
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = std::min(all.find(L'\0', start), all.size());
    if (end > start) gathering.names.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  gathering.last_arrival = GetTickCount64();
}

LRESULT CALLBACK gather_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_COPYDATA) {
    auto* gathering = reinterpret_cast<Gathering*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (gathering == nullptr || data.dwData != kNamesTag) return FALSE;
    try {
      add_names(*gathering, data);
    } catch (...) {
      return FALSE;
    }
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_gather_window(Gathering& gathering) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = gather_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kGatherClass;
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, kGatherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&gathering));
  return window;
}

// Whether the gathering instance took the names; it may have finished meanwhile.
bool hand_over(HWND gatherer, const std::vector<std::wstring>& names) {
  std::wstring all;
  for (const auto& name : names) all += name + L'\0';
  COPYDATASTRUCT data{kNamesTag, DWORD(all.size() * sizeof(wchar_t)), all.data()};
  DWORD_PTR taken = FALSE;
  return SendMessageTimeoutW(gatherer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                             kHandOverTimeoutMs, &taken) != 0 &&
         taken == TRUE;
}

std::wstring gatherer_mark(DWORD process_id) {
  return L"Local\\QuorvaneRecodeGatherer-" + std::to_wstring(process_id);
}

// Whether another instance in this session is still starting: a process of
// our name that is no gatherer. Explorer has created every instance of a
// selection before the first one gathers, but a loaded machine may take
// long to run their code; one that has handed its names over ends.
bool instance_starting() {
  const DWORD own_id = GetCurrentProcessId();
  DWORD own_session = 0;
  ProcessIdToSessionId(own_id, &own_session);
  std::wstring own_name(MAX_PATH, L'\0');
  own_name.resize(GetModuleFileNameW(nullptr, own_name.data(), DWORD(own_name.size())));
  own_name = own_name.substr(own_name.find_last_of(L'\\') + 1);

  const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool starting = false;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && !starting;
       more = Process32NextW(snapshot.get(), &entry)) {
    DWORD session = 0;
    if (entry.th32ProcessID == own_id || lstrcmpiW(entry.szExeFile, own_name.c_str()) != 0 ||
        !ProcessIdToSessionId(entry.th32ProcessID, &session) || session != own_session) {
      continue;
    }
    const Handle mark(OpenEventW(SYNCHRONIZE, FALSE, gatherer_mark(entry.th32ProcessID).c_str()));
    starting = mark.get() == nullptr;
  }
  return starting;
}

// Takes names from later instances until none has come for kQuietMs and none
// is still starting.
void gather(HWND window, const Gathering& gathering) {
  constexpr ULONGLONG kLookMs = 50;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= start + kLongestGatherMs) return;
    const ULONGLONG quiet_end = gathering.last_arrival + kQuietMs;
    if (now >= quiet_end && !instance_starting()) return;
    const ULONGLONG wait = now < quiet_end ? quiet_end - now : kLookMs;
    MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(wait), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

// The names of one selection, this instance's own first; none when another instance took them.
std::vector<std::wstring> names_of_selection(const std::vector<std::wstring>& own) {
  for (;;) {
    Gathering gathering;
    gathering.names = own;
    HWND gatherer = nullptr;
    HWND window = nullptr;
    {
      GatherLock lock;
      gatherer = FindWindowExW(HWND_MESSAGE, nullptr, kGatherClass, nullptr);
      if (gatherer == nullptr) window = create_gather_window(gathering);
    }
    if (gatherer != nullptr) {
      if (hand_over(gatherer, own)) return {};
      continue;  // it finished before taking them: look again
    }
    if (window == nullptr) return own;
    // Held until this instance ends, its box closed, so that later gatherers do not wait for it.
    static const Handle mark(
        CreateEventW(nullptr, TRUE, FALSE, gatherer_mark(GetCurrentProcessId()).c_str()));
    gather(window, gathering);
    {
      GatherLock lock;
      DestroyWindow(window);
    }
    return gathering.names;
  }
}

std::vector<std::wstring> own_names() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> names;
  for (int i = 1; i < count; ++i) {
    // Full names, since the CLI runs in the files' folder rather than ours.
    const DWORD length = GetFullPathNameW(arguments[i], 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(arguments[i], length, full.data(), nullptr);
    full.resize(written < length ? written : 0);
    names.push_back(full.empty() ? std::wstring(arguments[i]) : full);
  }
  LocalFree(arguments);
  return names;
}

std::wstring own_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  return name.substr(0, name.find_last_of(L'\\') + 1);
}

std::string read_to_end(HANDLE pipe) {
  std::string output;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) output.append(buffer, read);
  return output;
}

Box run_cli(const std::vector<std::wstring>& names) {
  const std::wstring program = own_folder() + kCli;
  const quorvane_verb::CliRun run = quorvane_verb::cli_run_for(names);
  std::wstring line = quorvane_verb::command_line(program, run.arguments);

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  Handle output_read;
  Handle output_write;
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_EXISTING, 0, nullptr));
  if (!CreatePipe(output_read.out(), output_write.out(), &inherited, 0)) {
    return quorvane_verb::box_for_start_failure(utf8(program), utf8(system_message(GetLastError())));
  }
  SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output_write.get();
  startup.hStdError = output_write.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      run.folder.empty() ? nullptr : run.folder.c_str(), &startup, &process)) {
    return quorvane_verb::box_for_start_failure(utf8(program), utf8(system_message(GetLastError())));
  }
  Handle process_handle(process.hProcess);
  CloseHandle(process.hThread);
  // Only the CLI holds the pipe's writing end now, so reading ends when it does.
  output_write.reset();
  const std::string output = read_to_end(output_read.get());
  WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process_handle.get(), &status);
  return quorvane_verb::box_for_cli(output, status);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::vector<std::wstring> own = own_names();
  const std::vector<std::wstring> names = names_of_selection(own);
  if (own.empty() && names.empty()) {
    MessageBoxW(nullptr, L"Укажите файлы: quorvane-recode.exe ФАЙЛ...", L"Quorvane",
                MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (names.empty()) return 0;
  Box box;
  try {
    box = run_cli(names);
  } catch (const std::exception& error) {
    box = quorvane_verb::box_for_start_failure(utf8(own_folder() + kCli), error.what());
  }
  const bool success = box.icon == quorvane_verb::BoxIcon::information;
  MessageBoxW(nullptr, utf16(box.text).c_str(), L"Quorvane",
              MB_OK | MB_SETFOREGROUND | (success ? MB_ICONINFORMATION : MB_ICONERROR));
  return success ? 0 : 1;
}
