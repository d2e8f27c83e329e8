// The encoding dialog under Win32: a dialog of the system's own class, from
// an in-memory template, so that the dialog manager gives it its keyboard
// (Tab, Enter on "Открыть", Escape on "Отмена") and its modal loop. The
// controls are laid out from the shared layout in the main form's font, at
// the dialog's resolution, and again when that changes.

#include <algorithm>
#include <optional>

#include "platform/common/backend.h"
#include "platform/common/encoding_dialog_layout.h"
#include "platform/win32/peers.h"

namespace layout = platform::encoding_dialog;
using platform::win32::DpiScale;
using platform::win32::wide;

namespace {

// These ids stay clear of IDOK (1) and IDCANCEL (2), which the two buttons use and on_command
// tells apart from the list.
constexpr int kLabelId = 100;
constexpr int kListId = 101;
constexpr int kPreviewId = 102;

struct ControlPart {
  const layout::TPart& part;
  int id;
  const wchar_t* window_class;
  DWORD style;
  DWORD ex_style;
};

// In tab order.
const ControlPart kControls[] = {
    {layout::kListLabel, kLabelId, L"STATIC", SS_LEFT | SS_NOPREFIX, 0},
    {layout::kList, kListId, L"LISTBOX", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
     WS_EX_CLIENTEDGE},
    {layout::kPreview, kPreviewId, L"EDIT",
     WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
     WS_EX_CLIENTEDGE},
    {layout::kOpenButton, IDOK, L"BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {layout::kCancelButton, IDCANCEL, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0},
};

// A dialog with no items, no menu and the system's dialog class; the caption
// and the controls come in WM_INITDIALOG.
#pragma pack(push, 2)
struct EmptyDialogTemplate {
  // Packed to two bytes, the three words follow the 18-byte header without a gap, as the system
  // reads them. Zero in each means no menu, the standard dialog class and an empty title.
  DLGTEMPLATE header;
  WORD menu = 0;
  WORD window_class = 0;
  WCHAR title = 0;
};
#pragma pack(pop)

// Tab, Enter and Escape in the preview belong to the dialog manager, and
// moving into it must not select the whole preview.
LRESULT CALLBACK preview_keys_proc(HWND preview, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                   DWORD_PTR /*data*/) noexcept {
  LRESULT result = DefSubclassProc(preview, message, wparam, lparam);
  if (message != WM_GETDLGCODE) return result;
  // With this flag set, the dialog manager selects the whole text when the focus arrives by
  // keyboard.
  result &= ~LRESULT(DLGC_HASSETSEL);
  // The message is null when the dialog manager asks in general and not about one key; the edit
  // control's other wishes then stand.
  const auto* key = reinterpret_cast<const MSG*>(lparam);
  if (key != nullptr && key->message == WM_KEYDOWN &&
      (key->wParam == VK_TAB || key->wParam == VK_RETURN || key->wParam == VK_ESCAPE)) {
    result &= ~LRESULT(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  }
  return result;
}

// Lives on the stack of show_encoding_dialog for as long as the modal loop runs. The dialog
// procedure finds it through the window's DWLP_USER slot and passes each message to handle; the
// outcome is left in chosen.
class EncodingDialogWindow {
 public:
  explicit EncodingDialogWindow(TEncodingDialog& dialog) noexcept
      : dialog_(dialog), owner_(dialog.Owner().peer()) {}

  [[nodiscard]] INT_PTR handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // An error of our own inside the dialog: Execute raises it.
  void fail(std::exception_ptr error) noexcept {
    // The error is stored before the dialog closes, so that HasError already reports it when the
    // modal call returns.
    dialog_.KeepError(std::move(error));
    close(std::nullopt);
  }

  // The index of the accepted item. Empty after a cancel as well as after an error; the two differ
  // by whether the dialog component has kept an error.
  std::optional<int> chosen;

 private:
  void create_controls();
  void lay_out(UINT dpi, const RECT* suggested);
  [[nodiscard]] POINT centred_over_owner(SIZE size) const noexcept;
  void show_preview();
  [[nodiscard]] int selected() const noexcept { return int(SendMessageW(item(kListId), LB_GETCURSEL, 0, 0)); }
  [[nodiscard]] HWND item(int id) const noexcept { return GetDlgItem(hwnd_, id); }
  // EndDialog just marks the dialog as finished: the current handler still runs to its end, and
  // the window goes after it returns. The result passed here merely has to differ from -1, since
  // the choice itself travels in chosen.
  void close(std::optional<int> choice) noexcept {
    chosen = choice;
    EndDialog(hwnd_, choice ? IDOK : IDCANCEL);
  }
  void on_command(WPARAM wparam);

  TEncodingDialog& dialog_;
  const TForm::Peer& owner_;
  HWND hwnd_ = nullptr;
  // Must outlive its use by the controls. The modal call destroys the window before this object
  // goes out of scope.
  platform::win32::GdiObject<HFONT> font_;
};

// The controls are made without a size, as lay_out places them straight afterwards. The order of
// creation gives the tab order. A failure throws, and encoding_dialog_proc turns that into a
// closed dialog with a kept error.
void EncodingDialogWindow::create_controls() {
  for (const ControlPart& control : kControls) {
    const std::u16string text(control.part.Text);
    HWND made = CreateWindowExW(control.ex_style, control.window_class, wide(text.c_str()),
                                WS_CHILD | WS_VISIBLE | control.style, 0, 0, 0, 0, hwnd_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)),
                                platform::win32::program_instance(), nullptr);
    if (made == nullptr) {
      throw scripttext::Exception("Cannot create a control: " +
                                  scripttext::system_error_text(int(GetLastError())));
    }
  }
  SetWindowSubclass(item(kPreviewId), preview_keys_proc, 0, 0);
  const std::u16string caption(layout::kCaption);
  SetWindowTextW(hwnd_, wide(caption.c_str()));
  for (const UnicodeString& name : dialog_.Items) {
    SendMessageW(item(kListId), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  // An index of -1 leaves the list without a selection; show_preview then does nothing and the
  // open button has no effect.
  SendMessageW(item(kListId), LB_SETCURSEL, WPARAM(dialog_.ItemIndex), 0);
}

// Centres first, then pulls the result into the work area of the owner's monitor. An owner from
// 100 to 900 and a dialog 300 wide give x = 350. The left and top limits are applied last, so a
// dialog larger than the work area keeps its upper left corner in view.
POINT EncodingDialogWindow::centred_over_owner(SIZE size) const noexcept {
  RECT owner{};
  GetWindowRect(owner_.hwnd, &owner);
  POINT at{owner.left + (owner.right - owner.left - size.cx) / 2,
           owner.top + (owner.bottom - owner.top - size.cy) / 2};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(owner_.hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    at.x = std::max(work.left, std::min(at.x, work.right - size.cx));
    at.y = std::max(work.top, std::min(at.y, work.bottom - size.cy));
  }
  return at;
}

// Runs once at the start, without a suggested rectangle, and again for each change of resolution.
// From the suggestion it takes the position alone; the size is computed anew from the layout. The
// layout is scaled from the owner form's design resolution: at 96 designed and 144 actual, a width
// of 200 becomes 300.
void EncodingDialogWindow::lay_out(UINT dpi, const RECT* suggested) {
  const DpiScale scale{owner_.properties.PixelsPerInch, int(dpi)};
  platform::win32::GdiObject<HFONT> font(platform::win32::create_font(owner_.properties.Font, scale));
  for (const ControlPart& control : kControls) {
    const TBounds& bounds = control.part.Bounds;
    SetWindowPos(item(control.id), nullptr, scale(bounds.Left), scale(bounds.Top), scale(bounds.Width),
                 scale(bounds.Height), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(item(control.id), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  }
  font_ = std::move(font);  // the controls no longer use the old one

  const RECT outer = platform::win32::window_rect_for_client(
      {scale(layout::kClientWidth), scale(layout::kClientHeight)}, DWORD(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
      DWORD(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
  const SIZE size{outer.right - outer.left, outer.bottom - outer.top};
  const POINT at = suggested != nullptr ? POINT{suggested->left, suggested->top} : centred_over_owner(size);
  SetWindowPos(hwnd_, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Setting the selection by message sends no LBN_SELCHANGE, so the start of the dialog calls this
// directly; later calls come from the user's moves in the list.
void EncodingDialogWindow::show_preview() {
  const int index = selected();
  if (index < 0) return;
  const std::optional<UnicodeString> text = dialog_.PreviewFor(index);
  if (!text) return close(std::nullopt);  // Execute raises the preview's error
  SetWindowTextW(item(kPreviewId), wide(text->c_str()));
}

void EncodingDialogWindow::on_command(WPARAM wparam) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  if (id == IDOK || (id == kListId && code == LBN_DBLCLK)) {
    // With nothing selected the dialog stays open.
    if (selected() >= 0) close(selected());
  } else if (id == IDCANCEL) {
    close(std::nullopt);
  } else if (id == kListId && code == LBN_SELCHANGE) {
    show_preview();
  }
}

INT_PTR EncodingDialogWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      // The window must be stored first: item, and through it each of the steps below, works on
      // hwnd_.
      hwnd_ = window;
      create_controls();
      lay_out(platform::win32::window_dpi(window), nullptr);
      show_preview();
      SetFocus(item(kListId));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      on_command(wparam);
      return TRUE;
    case WM_DPICHANGED:
      // The high word holds the new vertical DPI, which equals the horizontal one.
      lay_out(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return TRUE;
    default:
      return FALSE;
  }
}

// Nothing may unwind through the system's frames: an error ends the dialog
// and Execute raises it.
INT_PTR CALLBACK encoding_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lparam);
  auto* shown = reinterpret_cast<EncodingDialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  // Some messages arrive before WM_INITDIALOG, when the slot is still empty; they get the default
  // handling.
  if (shown == nullptr) return FALSE;
  try {
    return shown->handle(window, message, wparam, lparam);
  } catch (...) {
    shown->fail(std::current_exception());
    return TRUE;
  }
}

}  // namespace

namespace platform::backend {

std::optional<int> show_encoding_dialog(TEncodingDialog& dialog) {
  EncodingDialogWindow shown(dialog);
  // The system requires a template aligned to a DWORD, which two-byte packing alone would not
  // ensure.
  alignas(DWORD) EmptyDialogTemplate dialog_template{};
  dialog_template.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  const INT_PTR result = DialogBoxIndirectParamW(platform::win32::program_instance(), &dialog_template.header,
                                                 dialog.Owner().Handle(), encoding_dialog_proc,
                                                 reinterpret_cast<LPARAM>(&shown));
  // -1 means that the dialog could not be created. If an error of our own was kept, it takes
  // precedence and is left for Execute to raise.
  if (result == -1 && !dialog.HasError()) {
    throw scripttext::Exception("Cannot show the encoding dialog: " +
                                scripttext::system_error_text(int(GetLastError())));
  }
  return shown.chosen;
}

}  // namespace platform::backend
