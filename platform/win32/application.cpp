// The application object under Win32: start-up, the message loop through the
// dialog manager, and the error box.

#include <vector>

#include "platform/common/backend.h"
#include "platform/win32/peers.h"

struct TApplication::Peer {
  bool com_started = false;
};

namespace {

// Allocation failing before main() ends the program, as it must.
TApplication the_application;  // NOLINT(cert-err58-cpp)

// The dialog manager gives the main form the keyboard of a dialog: Tab and
// Shift+Tab follow the tab order, Enter clicks the focused button.
void dispatch(const TApplication& application, MSG& message) {
  const TForm* main_form = application.MainForm();
  if (main_form != nullptr && main_form->Handle() != nullptr &&
      IsDialogMessageW(main_form->Handle(), &message)) {
    return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// The full name of each argument after the program's own, as the system
// splits its UTF-16 command line.
std::vector<UnicodeString> command_line_files() {
  using Split = LPWSTR* WINAPI(LPCWSTR, int*);
  static Split* const split = platform::win32::system_function<Split>(L"shell32.dll", "CommandLineToArgvW");
  int count = 0;
  LPWSTR* arguments = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
  if (arguments == nullptr) throw scripttext::Exception("Cannot read the command line");
  std::vector<UnicodeString> files;
  for (int i = 1; i < count; ++i) files.push_back(platform::win32::full_path_name(arguments[i]));
  LocalFree(static_cast<HLOCAL>(arguments));
  return files;
}

}  // namespace

TApplication* const Application = &the_application;

TApplication::TApplication() : peer_(std::make_unique<Peer>()) {}

TApplication::~TApplication() {
  DestroyForms();
  if (peer_->com_started) CoUninitialize();
}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // The shell's dialogs and the imaging component want COM on this thread.
  if (!peer_->com_started) {
    peer_->com_started =
        SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  }
}

void TApplication::Initialize(int& /*argc*/, char** /*argv*/) {
  Initialize();
  command_line_files_ = command_line_files();
}

void TApplication::Run() {
  if (main_form_ != nullptr) {
    // The main form is an unowned top-level window: it always has the taskbar button.
    if (MainFormOnTaskBar) {
      HWND window = main_form_->Handle();
      SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_APPWINDOW);
    }
    ShowMainForm();
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) dispatch(*this, message);
  }
  DestroyForms();
}

void TApplication::ProcessMessages() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(int(message.wParam));  // for the loop in Run
      return;
    }
    dispatch(*this, message);
  }
}

namespace platform::backend {

void show_message_box(const TMessageBoxRequest& request) {
  MessageBoxW(request.Owner, platform::win32::wide(request.Text.c_str()),
              platform::win32::wide(request.Title.c_str()), request.Type);
}

HWND active_window() noexcept {
  return GetActiveWindow();
}

UnicodeString executable_path() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD copied = GetModuleFileNameW(nullptr, platform::win32::wide(path.data()), DWORD(path.size()));
    if (copied == 0) return {};
    if (copied < path.size()) {
      path.resize(copied);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

}  // namespace platform::backend
