// Buttons and the background picture under Win32.

#include "platform/win32/peers.h"
#include "platform/win32/picture.h"

namespace {

// A caption is shown as written: "&" marks no access key.
std::u16string without_access_keys(std::u16string_view caption) {
  std::u16string text;
  text.reserve(caption.size());
  for (const char16_t c : caption) {
    text += c;
    if (c == u'&') text += u'&';
  }
  return text;
}

// Enter clicks the button that has the focus, as in dialogs: the dialog
// manager clicks the focused button when it says it is the default one, so
// a button says so while it has the focus.
LRESULT CALLBACK button_focus_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                   DWORD_PTR /*data*/) noexcept {
  const LRESULT result = DefSubclassProc(button, message, wparam, lparam);
  if (message == WM_SETFOCUS) SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  if (message == WM_KILLFOCUS) SendMessageW(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  return result;
}

}  // namespace

TButton::TButton(TForm& Owner, const TButtonProperties& Properties)
    : TControl(Owner, Properties.Name), peer_(std::make_unique<Peer>()) {
  peer_->hwnd = Owner.peer().create_control(L"BUTTON", without_access_keys(Properties.Caption),
                                            WS_TABSTOP | BS_PUSHBUTTON, 0, Properties.Bounds,
                                            Properties.TabOrder, this);
  SetWindowSubclass(peer_->hwnd, button_focus_proc, 0, 0);
}

TButton::~TButton() {
  Owner().peer().destroy_control(peer_->hwnd);
}

HWND TButton::Handle() const noexcept {
  return peer_->hwnd;
}

TImage::TImage(TForm& Owner, const TImageProperties& Properties)
    : TControl(Owner, Properties.Name), peer_(std::make_unique<Peer>(Owner, Properties.Bounds)) {
  if (auto picture = platform::win32::load_picture(Properties.Picture)) {
    peer_->size = picture->size;
    peer_->picture = std::move(picture->bitmap);
  }
  Owner.peer().add_picture(*this);
}

TImage::~TImage() {
  Owner().peer().remove_picture(*this);
}

// The picture has no window of its own: the form paints it beneath its controls.
HWND TImage::Handle() const noexcept {
  return Owner().Handle();
}

void TImage::Peer::paint(HDC dc, platform::win32::DpiScale scale) const noexcept {
  const RECT control{scale(bounds.Left), scale(bounds.Top), scale(bounds.Left + bounds.Width),
                     scale(bounds.Top + bounds.Height)};
  if (!picture) return;
  RECT drawn{control.left, control.top, control.left + scale(size.cx), control.top + scale(size.cy)};
  IntersectRect(&drawn, &drawn, &control);

  const int saved = SaveDC(dc);
  IntersectClipRect(dc, drawn.left, drawn.top, drawn.right, drawn.bottom);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(source, picture.get());
  if (scale.design == scale.actual) {
    BitBlt(dc, control.left, control.top, size.cx, size.cy, source, 0, 0, SRCCOPY);
  } else {
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, control.left, control.top, scale(size.cx), scale(size.cy), source, 0, 0, size.cx, size.cy,
               SRCCOPY);
  }
  SelectObject(source, previous);
  DeleteDC(source);
  RestoreDC(dc, saved);
  ExcludeClipRect(dc, drawn.left, drawn.top, drawn.right, drawn.bottom);
}
