// The editor under Win32: a multi-line EDIT control whose text is the editor
// text, unit for unit. The control keeps every UTF-16 unit it is given,
// lone surrogates and lone CR or LF included, except U+0000, which ends the
// text of any window: a text holding one is refused as one the editor cannot
// take, and the editor keeps its text.

#include <climits>
#include <memory>
#include <new>

#include "platform/paths.h"
#include "platform/win32/peers.h"

namespace {

#ifndef EM_SETENDOFLINE
constexpr UINT EM_SETENDOFLINE = 0x150C;  // ECM_FIRST + 12
constexpr WPARAM EC_ENDOFLINE_CRLF = 1;
#endif

// The window's text length is an int, and one more unit is the end mark.
constexpr std::size_t kControlCapacity = INT_MAX - 1;

// Resumes redrawing on every path, and repaints.
class RedrawSuspended {
 public:
  explicit RedrawSuspended(HWND control) noexcept : control_(control) {
    SendMessageW(control_, WM_SETREDRAW, FALSE, 0);
  }
  RedrawSuspended(const RedrawSuspended&) = delete;
  RedrawSuspended& operator=(const RedrawSuspended&) = delete;
  ~RedrawSuspended() {
    SendMessageW(control_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(control_, nullptr, TRUE);
  }

 private:
  HWND control_;
};

void check_capacity(const TMemo& memo, std::u16string_view text) {
  if (text.size() > memo.Capacity() || text.find(u'\0') != std::u16string_view::npos) {
    throw scripttext::EInvalidOperation();
  }
}

// `text` ends with U+0000 right after its last unit. The control keeps its
// old text when it refuses a new one (no memory for it).
void put_text(HWND control, std::u16string_view text) {
  const RedrawSuspended redraw(control);
  if (SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.data())) == FALSE) {
    throw scripttext::EInvalidOperation();
  }
}

// Tab and Esc belong to the dialog manager (Tab moves the focus; Esc must not
// close the window, which an EDIT asks for inside a dialog), and moving into
// the editor must not select the whole script.
LRESULT CALLBACK memo_keys_proc(HWND memo, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                DWORD_PTR want_tabs) noexcept {
  LRESULT result = DefSubclassProc(memo, message, wparam, lparam);
  if (message != WM_GETDLGCODE) return result;
  result &= ~LRESULT(DLGC_HASSETSEL);
  const auto* key = reinterpret_cast<const MSG*>(lparam);
  if (key != nullptr && key->message == WM_KEYDOWN &&
      ((key->wParam == VK_TAB && want_tabs == 0) || key->wParam == VK_ESCAPE)) {
    result &= ~LRESULT(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  }
  return result;
}

DWORD memo_style(const TMemoProperties& properties) noexcept {
  DWORD style = WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL;
  if (!properties.WordWrap) style |= ES_AUTOHSCROLL;
  if (properties.WantReturns) style |= ES_WANTRETURN;
  if (properties.ReadOnly) style |= ES_READONLY;
  if (properties.ScrollBars == TScrollStyle::ssVertical || properties.ScrollBars == TScrollStyle::ssBoth) {
    style |= WS_VSCROLL;
  }
  if (properties.ScrollBars == TScrollStyle::ssHorizontal || properties.ScrollBars == TScrollStyle::ssBoth) {
    style |= WS_HSCROLL;
  }
  return style;
}

// A script's text decoded from UTF-8 straight into the buffer the control is
// given, with U+0000 after its last unit.
struct DecodedText {
  std::unique_ptr<char16_t[]> units;
  std::size_t length = 0;
  [[nodiscard]] std::u16string_view view() const noexcept { return {units.get(), length}; }
};

DecodedText decoded_utf8(std::string_view bytes, const std::filesystem::path& path) {
  DecodedText text;
  try {
    text.units = std::make_unique_for_overwrite<char16_t[]>(scripttext::max_decoded_length(bytes.size()) + 1);
  } catch (const std::bad_alloc&) {
    throw scripttext::EInvalidOperation();  // a text too large to hold is one the editor cannot take
  }
  text.length = scripttext::decode_script_bytes(bytes, path, text.units.get());
  text.units[text.length] = u'\0';
  return text;
}

// What loading ends with. `text` ends with U+0000 right after its last unit.
// An equal text leaves the editor as it is: caret, scrolling and undo.
void take_loaded_text(const TMemo& memo, std::u16string_view text) {
  HWND control = memo.Handle();
  if (GetWindowTextLengthW(control) == int(std::min(text.size(), kControlCapacity + 1)) &&
      text == memo.Lines->Text()) {
    return;
  }
  check_capacity(memo, text);
  put_text(control, text);
}

}  // namespace

std::size_t TMemo::Capacity() const noexcept {
  return MaxLength > 0 ? std::size_t(MaxLength) : kControlCapacity;
}

TMemo::TMemo(TForm& Owner, const TMemoProperties& Properties)
    : TControl(Owner, Properties.Name),
      Lines(&lines_),
      MaxLength(Properties.MaxLength),
      lines_(*this),
      peer_(std::make_unique<Peer>()) {
  peer_->hwnd = Owner.peer().create_control(L"EDIT", u"", memo_style(Properties), WS_EX_CLIENTEDGE,
                                            Properties.Bounds, Properties.TabOrder);
  SetWindowSubclass(peer_->hwnd, memo_keys_proc, 0, Properties.WantTabs ? 1 : 0);
  // No limit of the control's own on what the user types (the default is 30,000 units).
  SendMessageW(peer_->hwnd, EM_SETLIMITTEXT, WPARAM(std::max(Properties.MaxLength, 0)), 0);
  // Enter gives CR LF even where the system could pick LF from the text.
  SendMessageW(peer_->hwnd, EM_SETENDOFLINE, EC_ENDOFLINE_CRLF, 0);
  UnicodeString text;
  for (const std::u16string_view line : Properties.Lines) (text += line) += u"\r\n";
  Lines->SetText(text);
}

TMemo::~TMemo() {
  Owner().peer().destroy_control(peer_->hwnd);
}

HWND TMemo::Handle() const noexcept {
  return peer_->hwnd;
}

UnicodeString TMemoStrings::Text() const {
  return platform::win32::window_text(memo_.Handle());
}

void TMemoStrings::SetText(std::u16string_view Text) {
  check_capacity(memo_, Text);
  const UnicodeString text(Text);
  put_text(memo_.Handle(), text);
}

void TMemoStrings::LoadFromFile(const UnicodeString& FileName, const scripttext::TUTF8Encoding& Encoding) {
  (void)Encoding;  // the core reads UTF-8 only
  const std::filesystem::path path = platform::to_path(FileName);
  DecodedText text;
  {
    const scripttext::FileBytes bytes =
        scripttext::read_whole_file(path, scripttext::max_script_bytes(memo_.Capacity()));
    text = decoded_utf8(bytes.view(), path);
  }
  take_loaded_text(memo_, text.view());
}

void TMemoStrings::LoadFromStream(std::string_view Stream, const scripttext::EncodingCandidate& Encoding,
                                  const UnicodeString& FileName) {
  const std::filesystem::path path = platform::to_path(FileName);
  if (scripttext::is_plain_utf8(Encoding)) {
    return take_loaded_text(memo_, decoded_utf8(Stream, path).view());
  }
  std::u16string text;
  try {
    text = scripttext::LoadFromStream(Stream, Encoding, path);
  } catch (const std::bad_alloc&) {
    throw scripttext::EInvalidOperation();  // a text too large to hold is one the editor cannot take
  }
  take_loaded_text(memo_, text);
}

void TMemoStrings::SaveToFile(const UnicodeString& FileName, const scripttext::TUTF8Encoding& Encoding) {
  scripttext::SaveToFile(platform::to_path(FileName), Text(), Encoding);
}
