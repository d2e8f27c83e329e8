// Forms under Win32: a top-level window of the program's own class that
// lays out its controls, paints its pictures beneath them and follows the
// screen's resolution.

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/win32/peers.h"
#include "scripttext/errors.h"

using platform::win32::DpiScale;
using platform::win32::wide;

namespace {

constexpr wchar_t kFormClass[] = L"QuorvaneForm";
constexpr int kFirstControlId = 1000;  // clear of IDOK and IDCANCEL

#ifndef WM_GETDPISCALEDSIZE
constexpr UINT WM_GETDPISCALEDSIZE = 0x02E4;
#endif

// Nothing may unwind through the system's frames: an error goes to the error box.
LRESULT CALLBACK form_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, find no peer yet and go to the
  // default procedure.
  auto* peer = reinterpret_cast<TForm::Peer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    peer = static_cast<TForm::Peer*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    // Stored here and not after CreateWindowExW returns, because handle_message already needs the
    // handle for the messages sent during creation.
    peer->hwnd = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer));
  }
  if (peer == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // The last message a window gets. Clearing both links keeps the peer's destructor from
  // destroying the window a second time and makes Close do nothing from then on.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    peer->hwnd = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  try {
    return peer->handle_message(message, wparam, lparam);
  } catch (...) {
    Application->HandleException(&peer->form);
    return 0;
  }
}

// Registration is tried once, on the first form. A failure is remembered as well: the atom stays 0
// and each later call throws. The class has no background brush, since paint_background covers the
// whole client area.
void register_form_class() {
  static const ATOM atom = [] {
    WNDCLASSEXW form_class{};
    form_class.cbSize = sizeof form_class;
    form_class.lpfnWndProc = form_window_proc;
    form_class.hInstance = platform::win32::program_instance();
    form_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form_class.lpszClassName = kFormClass;
    return RegisterClassExW(&form_class);
  }();
  if (atom == 0) throw scripttext::Exception("Cannot register the window class");
}

// The shell's drop functions, which load with shell32 when first needed.
using AcceptFiles = void WINAPI(HWND, BOOL);
using QueryFile = UINT WINAPI(HDROP, UINT, LPWSTR, UINT);
using FinishDrop = void WINAPI(HDROP);

// The full names a drop carries; the drop itself is given back to the system, whatever happens.
std::vector<UnicodeString> dropped_files(HDROP drop) {
  static QueryFile* const query =
      platform::win32::system_function<QueryFile>(L"shell32.dll", "DragQueryFileW");
  static FinishDrop* const finish =
      platform::win32::system_function<FinishDrop>(L"shell32.dll", "DragFinish");
  std::vector<UnicodeString> names;
  if (query == nullptr || finish == nullptr) return names;
  // Takes over the drop before anything below can throw, so running out of memory for a name still
  // releases it.
  const std::unique_ptr<std::remove_pointer_t<HDROP>, FinishDrop*> held(drop, finish);
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = query(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The first query gives the length without the terminator, the second fills the buffer and
    // returns the units copied. A name of 8 units gets a buffer of 9 and is cut back to 8; a
    // failed copy returns 0 and the name is skipped.
    std::u16string name(query(drop, i, nullptr, 0) + 1, u'\0');
    name.resize(query(drop, i, wide(name.data()), UINT(name.size())));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

int system_color(TColor color) noexcept {
  return color == TColor::clWindow ? COLOR_WINDOW : COLOR_BTNFACE;
}

}  // namespace

TForm::Peer::~Peer() {
  // The handle is already null if the user closed the window earlier.
  if (hwnd != nullptr) DestroyWindow(hwnd);
}

DWORD TForm::Peer::style() const noexcept {
  // WS_CLIPCHILDREN keeps the background and the pictures from being painted over the controls,
  // which would flicker.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  if (properties.BorderStyle == TBorderStyle::bsSizeable) style |= WS_THICKFRAME;
  if ((properties.BorderIcons & biSystemMenu) != 0) style |= WS_SYSMENU;
  if ((properties.BorderIcons & biMinimize) != 0) style |= WS_MINIMIZEBOX;
  if ((properties.BorderIcons & biMaximize) != 0) style |= WS_MAXIMIZEBOX;
  return style;
}

// Takes the resolution as an argument instead of using the peer's own, because WM_GETDPISCALEDSIZE
// asks for the size at a resolution the window does not have yet.
SIZE TForm::Peer::outer_size(UINT at_dpi) const noexcept {
  const DpiScale at{properties.PixelsPerInch, int(at_dpi)};
  const RECT outer = platform::win32::window_rect_for_client(
      {at(properties.ClientWidth), at(properties.ClientHeight)}, style(), 0, at_dpi);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

// Scales the edges and not the width, so that neighbours still touch after rounding. From 96 to
// 120 DPI, a control at 1 with width 1 runs from 1 to 3, and its neighbour at 2 starts at 3; a
// width scaled by itself would round to 1 and leave a gap.
RECT TForm::Peer::scaled(const TBounds& bounds) const noexcept {
  const DpiScale at = scale();
  const int left = at(bounds.Left);
  const int top = at(bounds.Top);
  return {left, top, at(bounds.Left + bounds.Width), at(bounds.Top + bounds.Height)};
}

void TForm::Peer::create_window(const TFormProperties& Properties) {
  // Copied first: style, outer_size and the messages sent during creation read the properties from
  // the peer.
  properties = Properties;
  register_form_class();
  // The size for the system's resolution; the monitor the window lands on may differ.
  dpi = platform::win32::system_dpi();
  const SIZE size = outer_size(dpi);
  const std::u16string caption(properties.Caption);
  if (CreateWindowExW(0, kFormClass, wide(caption.c_str()), style(), CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                      size.cy, nullptr, nullptr, platform::win32::program_instance(), this) == nullptr) {
    throw scripttext::Exception("Cannot create the window: " +
                                scripttext::system_error_text(int(GetLastError())));
  }
  // Corrects the size for the actual monitor and, even if the resolution is the same, makes the
  // first font and loads the icons. create_control relies on that font, so controls come after
  // this.
  apply_dpi(platform::win32::window_dpi(hwnd), nullptr);
}

HWND TForm::Peer::create_control(const wchar_t* window_class, std::u16string_view text, DWORD style,
                                 DWORD ex_style, const TBounds& bounds, int tab_order, TButton* button) {
  // Makes room before the window exists, so that the push_back below cannot fail for lack of
  // memory and leave a control the form does not know.
  controls_.reserve(controls_.size() + 1);
  const std::u16string initial_text(text);
  const RECT at = scaled(bounds);
  const int id = kFirstControlId + int(controls_.size());
  HWND control = CreateWindowExW(ex_style, window_class, wide(initial_text.c_str()),
                                 WS_CHILD | WS_VISIBLE | style, at.left, at.top, at.right - at.left,
                                 at.bottom - at.top, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 platform::win32::program_instance(), nullptr);
  if (control == nullptr) {
    throw scripttext::Exception("Cannot create a control: " +
                                scripttext::system_error_text(int(GetLastError())));
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
  // The bounds are kept in design pixels: apply_dpi scales from them each time, so rounding does
  // not add up over several changes.
  controls_.push_back({control, bounds, tab_order, button});
  return control;
}

// The control is forgotten before its window goes, so a notification sent during the destruction
// finds no button to click. The window may be gone already, since destroying a form's window takes
// its children along.
void TForm::Peer::destroy_control(HWND control) noexcept {
  std::erase_if(controls_, [control](const Control& known) { return known.hwnd == control; });
  if (focus_ == control) focus_ = nullptr;
  if (IsWindow(control)) DestroyWindow(control);
}

void TForm::Peer::add_picture(const TImage& image) {
  // The list does not own the image; TImage takes itself out in its destructor.
  pictures_.push_back(&image);
  if (hwnd != nullptr) InvalidateRect(hwnd, nullptr, TRUE);
}

void TForm::Peer::remove_picture(const TImage& image) noexcept {
  std::erase(pictures_, &image);
  if (hwnd != nullptr) InvalidateRect(hwnd, nullptr, TRUE);
}

// The dialog manager tabs through siblings in their stacking order, so each control is placed
// right behind the previous one. Tab orders 2, 0, 1 put the second control first, then the third,
// then the first. Equal values keep the order of creation, thanks to the stable sort. controls_
// itself stays as it was.
void TForm::Peer::apply_tab_order() noexcept {
  std::vector<Control> in_order = controls_;
  std::stable_sort(in_order.begin(), in_order.end(),
                   [](const Control& a, const Control& b) { return a.tab_order < b.tab_order; });
  HWND previous = HWND_TOP;
  for (const Control& control : in_order) {
    SetWindowPos(control.hwnd, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control.hwnd;
  }
}

// The new resolution is stored first because scale, scaled and load_icons read it. Without a
// suggested rectangle the window keeps its upper left corner. With one, just the position is
// taken, and the size comes from outer_size.
void TForm::Peer::apply_dpi(UINT new_dpi, const RECT* suggested) {
  dpi = new_dpi;
  platform::win32::GdiObject<HFONT> new_font(platform::win32::create_font(properties.Font, scale()));
  for (const Control& control : controls_) {
    const RECT at = scaled(control.bounds);
    SetWindowPos(control.hwnd, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(new_font.get()), TRUE);
  }
  font_ = std::move(new_font);  // the controls no longer use the old one
  load_icons();

  RECT now{};
  GetWindowRect(hwnd, &now);
  const POINT origin =
      suggested != nullptr ? POINT{suggested->left, suggested->top} : POINT{now.left, now.top};
  const SIZE size = outer_size(dpi);
  SetWindowPos(hwnd, nullptr, origin.x, origin.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(hwnd, nullptr, TRUE);
}

void TForm::Peer::load_icons() noexcept {
  if (properties.Icon.empty()) return;
  const std::wstring name = platform::win32::resource_name(properties.Icon);
  const auto load = [&](int width_metric, int height_metric) {
    return platform::win32::IconHandle(
        static_cast<HICON>(LoadImageW(platform::win32::program_instance(), name.c_str(), IMAGE_ICON,
                                      platform::win32::system_metric(width_metric, dpi),
                                      platform::win32::system_metric(height_metric, dpi), LR_DEFAULTCOLOR)));
  };
  // Two sizes are loaded, for example for the task switcher and the caption, each at the window's
  // resolution. The window is given the new handles before the old ones are released, so it does
  // not refer to a destroyed icon in between.
  platform::win32::IconHandle big = load(SM_CXICON, SM_CYICON);
  platform::win32::IconHandle small = load(SM_CXSMICON, SM_CYSMICON);
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
  big_icon_ = std::move(big);  // the window no longer shows the old ones
  small_icon_ = std::move(small);
}

// Works from front to back: each picture cuts the area it has drawn out of the clip region, so
// lower pictures and the final fill touch just what is left. No pixel is painted twice, which
// avoids flicker. Restoring the context brings the caller's clip region back.
void TForm::Peer::paint_background(HDC dc) const noexcept {
  const int saved = SaveDC(dc);
  // The last picture created lies on top.
  for (auto picture = pictures_.rbegin(); picture != pictures_.rend(); ++picture) {
    (*picture)->peer().paint(dc, scale());
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(system_color(properties.Color)));
  RestoreDC(dc, saved);
}

// Finds the sender by its window handle, not by its id. A command without a control, such as one
// from the keyboard, carries a null handle and matches nothing.
void TForm::Peer::on_command(WPARAM wparam, LPARAM lparam) const {
  const auto control = reinterpret_cast<HWND>(lparam);
  const auto known = std::find_if(controls_.begin(), controls_.end(),
                                  [control](const Control& candidate) { return candidate.hwnd == control; });
  if (known == controls_.end() || known->button == nullptr) return;
  if (HIWORD(wparam) == BN_CLICKED) known->button->Click();
}

// The button with the focus is the default one, as in dialogs, so that the
// dialog manager clicks it on Enter; while another control has the focus there is none.
LRESULT TForm::Peer::default_button() const noexcept {
  HWND focus = GetFocus();
  const auto known = std::find_if(controls_.begin(), controls_.end(), [focus](const Control& candidate) {
    return candidate.hwnd == focus && candidate.button != nullptr;
  });
  if (known == controls_.end()) return 0;
  // The low word carries the id and the high word the mark that there is one: the control with id
  // 1002 gives 1002 and DC_HASDEFID.
  return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
}

void TForm::Peer::on_activate(WPARAM wparam) noexcept {
  if (LOWORD(wparam) == WA_INACTIVE) {
    // The focus is noted while the form loses activation, as it is still on the control then. The
    // check for a child leaves out the form itself and windows elsewhere.
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(hwnd, focus)) focus_ = focus;
  } else if (HIWORD(wparam) == 0) {  // not minimised
    restore_focus();
  }
}

// Back to the control that had the focus, or else the first in tab order.
void TForm::Peer::restore_focus() noexcept {
  // The remembered control may have been destroyed since, and the system can reuse a handle, so it
  // must still be a child of this form.
  HWND target = focus_ != nullptr && IsWindow(focus_) && IsChild(hwnd, focus_) ? focus_ : nullptr;
  if (target == nullptr) target = GetNextDlgTabItem(hwnd, nullptr, FALSE);
  if (target != nullptr) SetFocus(target);
}

LRESULT TForm::Peer::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      paint_background(reinterpret_cast<HDC>(wparam));
      // Tells the system that the background is done, so BeginPaint leaves fErase clear and
      // WM_PAINT does not paint it again.
      return 1;
    case WM_PRINTCLIENT:
      paint_background(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      if (BeginPaint(hwnd, &paint) != nullptr) {
        if (paint.fErase) paint_background(paint.hdc);
        EndPaint(hwnd, &paint);
      }
      return 0;
    }
    case WM_COMMAND:
      on_command(wparam, lparam);
      return 0;
    case WM_ACTIVATE:
      on_activate(wparam);
      return 0;
    case WM_SETFOCUS:
      restore_focus();
      return 0;
    case WM_DPICHANGED:
      apply_dpi(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    // Asked before WM_DPICHANGED. Left alone, the system would scale the outer size in proportion,
    // but frame and caption do not follow that exactly; the answer keeps the client area at its
    // designed size.
    case WM_GETDPISCALEDSIZE:
      *reinterpret_cast<SIZE*>(lparam) = outer_size(UINT(wparam));
      return TRUE;
    case DM_GETDEFID:
      return default_button();
    case WM_DROPFILES:
      // The names are copied and the drop is released before DropFiles starts, so a slow or
      // failing handler does not hold it.
      form.DropFiles(dropped_files(reinterpret_cast<HDROP>(wparam)));
      return 0;
    case WM_DESTROY:
      // Closing the main form ends the program's message loop; other forms just go away.
      if (&form == Application->MainForm()) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

TForm::TForm() : peer_(std::make_unique<Peer>(*this)) {}

TForm::~TForm() {
  // The controls go before the window that holds them.
  while (!components_.empty()) components_.pop_back();
  // The components' destructors call back into the peer, for example destroy_control and
  // remove_picture, so it has to go last.
  peer_.reset();
}

void TForm::CreateWindowFor(const TFormProperties& Properties) {
  name_ = std::string(Properties.Name);
  peer_->create_window(Properties);
}

// Call this once the form's controls exist and OnDropFiles is set: a control created later is not
// sorted into the tab order, and a handler set later does not switch on drops.
void TForm::Loaded() {
  peer_->apply_tab_order();
  // The shell then sends a drop on any of the controls to the form.
  if (OnDropFiles) {
    static AcceptFiles* const accept =
        platform::win32::system_function<AcceptFiles>(L"shell32.dll", "DragAcceptFiles");
    if (accept != nullptr) accept(peer_->hwnd, TRUE);
  }
}

HWND TForm::Handle() const noexcept {
  return peer_->hwnd;
}

// Read from the window, so it follows later changes to the title and not the properties the form
// was created with.
UnicodeString TForm::Caption() const {
  return platform::win32::window_text(peer_->hwnd);
}

void TForm::Show() {
  // The first showing follows how the program was started (a shortcut may ask for minimised).
  ShowWindow(peer_->hwnd, peer_->shown ? SW_SHOW : SW_SHOWDEFAULT);
  peer_->shown = true;
  UpdateWindow(peer_->hwnd);
}

// Sent, not posted: the default handling of WM_CLOSE destroys the window before this returns, and
// the form object stays with a null handle.
void TForm::Close() {
  if (peer_->hwnd != nullptr) SendMessageW(peer_->hwnd, WM_CLOSE, 0, 0);
}
