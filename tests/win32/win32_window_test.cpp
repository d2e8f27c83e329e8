// The main window under Win32, checked through its real windows: the form's
// settings, the controls' classes, places, styles and texts, the tab order
// and keyboard, the editor's exact text through real files, the error box,
// the dialogs' memory, the shell call, the picture and a change of dpi; the
// encoding dialog, shown for real and driven by messages, and the open
// command's question about files that are not UTF-8; files dropped on the
// form, and the program itself started with a file on its command line.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/shell.h"
#include "platform/win32/peers.h"
#include "scripttext/files/file_names.h"
#include "scripttext/script/script_file.h"
#include "scripttext/script/script_preview.h"
#include "tests/files/temp_folder.h"
#include "tests/home_page_given.h"
#include "tests/win32/running_program.h"
#include "window/Unit1.h"

namespace {

using namespace std::string_literals;
using testing_files::read_bytes;
using testing_files::write_bytes;
using testing_win32::RunningProgram;
using testing_win32::text_of_window;

// Drives the real main form with window messages and compares what its windows and the files on
// disk then hold. SetUp creates and shows the form, and a hook gathers its message boxes in a
// list; queued answers stand in for the dialogs a button would open, and a shell hook takes the
// home page call. TearDown undoes these settings, which would otherwise reach the next test. Where
// the encoding dialog itself is tested it is shown for real, and DialogDriver works it from a
// timer inside its modal loop. Two tests start the program as a separate process and read its
// windows from outside.
const auto& utf8 = scripttext::TUTF8Encoding::UTF8;
constexpr char16_t kStartText[] = u"Сюда можно вставить код плагина\r\n";
constexpr char kSignature[] = "\xEF\xBB\xBF";

// Copied unit by unit, which keeps the name as it is because wchar_t is 16 bits wide on Windows.
std::u16string u16(const std::filesystem::path& path) {
  const std::wstring name = path.wstring();
  return {name.begin(), name.end()};
}

// Window class names ignore case, so ASCII letters are raised to capitals and callers compare with
// names such as "EDIT". The name is cut off at 63 characters.
std::u16string class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, int(std::size(name)));
  std::u16string text(reinterpret_cast<const char16_t*>(name));
  for (char16_t& c : text) c = c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
  return text;
}

RECT bounds_in_parent(HWND control) {
  RECT bounds{};
  GetWindowRect(control, &bounds);
  // MapWindowPoints treats the RECT as two points, its top left and bottom right corners; a null
  // source window means screen coordinates, which is what GetWindowRect gives.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds;
}

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string describe(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") - (" + std::to_string(r.right) +
         ", " + std::to_string(r.bottom) + ")";
}

LONG_PTR style_of(HWND window) {
  return GetWindowLongPtrW(window, GWL_STYLE);
}

// The font stays all zeros if the control has none set, so the height and face checks of the
// callers then fail.
LOGFONTW font_of(HWND window) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

// GetIconInfo hands out new bitmaps that the caller must delete. An icon without a colour bitmap
// is measured by its mask. A missing icon gives 0 x 0, which matches no system size.
SIZE icon_size(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return {bitmap.bmWidth, bitmap.bmHeight};
}

// The message of the error that loading or saving raises, as the error box shows it.
template <class Action>
std::u16string box_text_of(Action action) {
  // The expected text is made by letting the same operation fail here directly, so the tests need
  // not spell out the library's message. An action that does not throw yields a text that no error
  // box shows, and the comparison fails.
  try {
    action();
  } catch (const std::exception& error) {
    return ErrorBoxText(scripttext::utf16_from_utf8_replacing(error.what()));
  }
  return u"(no error)";
}

// Counts the editor's change notifications that reach the form.
struct EditorNotifications {
  int changes = 0;
  int updates = 0;
};

// An edit control reports to its parent through WM_COMMAND, with its handle in lparam and the
// notification code in the high word of wparam, so the form is the window to subclass.
// DefSubclassProc passes the message on, and the form behaves as it does without the counter.
LRESULT CALLBACK count_notifications(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                     DWORD_PTR data) noexcept {
  if (message == WM_COMMAND && reinterpret_cast<HWND>(lparam) == Form1->Memo1->Handle()) {
    auto& seen = *reinterpret_cast<EditorNotifications*>(data);
    if (HIWORD(wparam) == EN_CHANGE) ++seen.changes;
    if (HIWORD(wparam) == EN_UPDATE) ++seen.updates;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

// Read as raw bytes: the fixtures are in many encodings, and the tests write them out again
// unchanged.
std::string fixture(const std::string& name) {
  return read_bytes(scripttext::path_from_utf8(QUORVANE_FIXTURES) / "encodings" / name);
}

// A fixture's expected text (UTF-8, CR LF already) as the editor holds it.
std::u16string expected_text(const std::string& name) {
  return scripttext::utf16_from_utf8_replacing(fixture(name));
}

// The index is a position in the list of encodings that the question offers, counted from 0. It
// matters only with confirm set.
TDialogAnswer encoding_answer(bool confirm, int index) {
  TDialogAnswer answer;
  answer.Confirm = confirm;
  answer.ItemIndex = index;
  return answer;
}

struct DialogSearch {
  HWND owner;
  HWND found;
};

// Checks owner, visibility and class together, so that other windows of the thread are passed
// over. FALSE ends the enumeration at the first match.
BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<DialogSearch*>(data);
  if (GetWindow(window, GW_OWNER) != search.owner || !IsWindowVisible(window) ||
      class_of(window) != u"#32770") {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

// The modal dialog that a window owns, while one is up.
HWND dialog_owned_by(HWND owner) {
  DialogSearch search{owner, nullptr};
  // Looking at this thread's windows is enough, because a modal dialog runs in the thread that
  // calls Execute.
  EnumThreadWindows(GetCurrentThreadId(), find_dialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Finds the first direct child of the class, which serves as long as a dialog has one control of
// each class that is asked for.
HWND child_of_class(HWND dialog, const wchar_t* window_class) {
  return FindWindowExW(dialog, nullptr, window_class, nullptr);
}

std::u16string list_item(HWND list, int index) {
  // The index must be in the list, since an error result would be taken for a length. The length
  // leaves out the closing zero that LB_GETTEXT writes; it lands on the string's own terminator.
  std::u16string text(std::size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(index), 0)), u'\0');
  SendMessageW(list, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
  return text;
}

// Runs steps, one a tick, on the modal dialog that the main form owns, while
// Execute's modal loop runs: a posted key reaches the dialog manager before
// the next step looks. A dialog the steps leave open is cancelled, so that a
// failed check cannot hang the test.
class DialogDriver {
 public:
  using Step = std::function<void(HWND dialog)>;
  // A timer without a window passes no object to its callback, so the driver leaves its address in
  // a static member. That allows one driver at a time, and it must be constructed before Execute,
  // which does not return until the dialog closes.
  explicit DialogDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
    current_ = this;
    // With no window the system picks the timer's identifier, and KillTimer needs the one returned
    // here.
    timer_ = SetTimer(nullptr, 0, 50, tick);
  }
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;
  ~DialogDriver() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  [[nodiscard]] std::size_t steps_run() const noexcept { return next_; }

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    DialogDriver* driver = current_;
    // A timer message already in the queue can still arrive after the destructor has stopped the
    // timer.
    if (driver == nullptr) return;
    HWND dialog = dialog_owned_by(Form1->Handle());
    // Ticks without a dialog use up no step and count as no idle time, so the first step waits
    // until the dialog is up.
    if (dialog == nullptr) return;
    if (driver->next_ < driver->steps_.size()) {
      // The counter moves on before the step runs. A step that handles messages itself, and so
      // lets another tick in, is not run twice, and one that leaves early on a failed ASSERT still
      // counts as run.
      driver->steps_[driver->next_++](dialog);
    } else if (++driver->idle_ticks_ > 20) {
      // Reached at the 21st tick after the last step, about a second at 50 ms a tick, which gives
      // a dialog that was told to close the time to do so.
      ADD_FAILURE() << "the dialog stayed open";
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
  }

  static inline DialogDriver* current_ = nullptr;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  int idle_ticks_ = 0;
  UINT_PTR timer_ = 0;
};

// Posted, because dialog keys such as Tab and Enter are picked out by the message loop before a
// message reaches its control; a sent key would miss that. The last argument holds the scan code
// from bit 16 up and a repeat count of 1: Enter, scan code 0x1C, gives 0x001C0001.
void post_key(HWND control, WPARAM key) {
  PostMessageW(control, WM_KEYDOWN, key, LPARAM(MapVirtualKeyW(UINT(key), MAPVK_VK_TO_VSC)) << 16 | 1);
}

// A drop of files as the shell delivers it: a DROPFILES header, then the
// full names, each ended by a zero and the list by another.
void post_drop(HWND window, const std::vector<std::filesystem::path>& files) {
  std::wstring names;
  // Two files a and b become a, zero, b, zero, and the line after the loop adds the zero that ends
  // the list.
  for (const auto& file : files) names += file.wstring() + L'\0';
  names += L'\0';
  const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  // GHND gives zeroed, movable memory, so the header fields that are not set below are 0.
  HGLOBAL memory = GlobalAlloc(GHND, size);
  ASSERT_NE(memory, nullptr);
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  // The offset from the start of the header to the first name; fWide then says that the names are
  // UTF-16.
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(),
              names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // Once posted, the memory belongs to the window that receives the drop, so it is not freed here.
  ASSERT_TRUE(PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0));
}

class Win32Window : public ::testing::Test {
 protected:
  // The form is brought to the foreground because the keyboard tests depend on the focus. Messages
  // left over from showing it are handled here, so that they do not mix with those of the test.
  void SetUp() override {
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    SetForegroundWindow(form());
    Application->ProcessMessages();
    // The hook holds a pointer to this fixture, which is why TearDown has to remove it before the
    // fixture is destroyed.
    Application->SetMessageBoxHook([this](const TMessageBoxRequest& box) { boxes.push_back(box); });
  }

  void TearDown() override {
    Application->SetMessageBoxHook({});
    SetShellHook({});
    // Answers that a failed test left in the queue would otherwise be given to the next test's
    // dialogs.
    ClearDialogAnswers();
    Application->DestroyForms();
    // Handles what destroying the form has put in the queue, so that the next test starts with
    // none of it.
    Application->ProcessMessages();
  }

  static HWND form() { return Form1->Handle(); }
  static HWND memo() { return Form1->Memo1->Handle(); }
  static TMemoStrings& lines() { return *Form1->Memo1->Lines; }
  // Sent, not posted: the button's handler has finished when this returns, so the effects can be
  // checked on the next line.
  static void click(const TButton* button) { SendMessageW(button->Handle(), BM_CLICK, 0, 0); }
  static void press(HWND control, WPARAM key) {
    PostMessageW(control, WM_KEYDOWN, key, LPARAM(MapVirtualKeyW(UINT(key), MAPVK_VK_TO_VSC)) << 16 | 1);
    // Runs the queue at once, so the key has taken effect when press returns. Inside a dialog's
    // modal loop the steps use post_key instead and leave the handling to that loop.
    Application->ProcessMessages();
  }

  std::filesystem::path file_with(const std::string& name, const std::string& bytes) {
    std::filesystem::path file = folder / name;
    write_bytes(file, bytes);
    return file;
  }

  // An encoding dialog over the main form with three encodings, each previewed by its name.
  TEncodingDialog& encoding_dialog() {
    // The fixture owns the dialog, and a second call destroys the first one, so a reference from
    // an earlier call must not be used after it.
    dialog_ = std::make_unique<TEncodingDialog>(*Form1);
    dialog_->Items = {u"windows-1251", u"KOI8-R", u"IBM866"};
    dialog_->OnPreview = [this](int index) {
      // Notes the row each time a preview is asked for, so a test can tell how often and in which
      // order that happened.
      previews.push_back(index);
      return u"1: как " + dialog_->Items.at(std::size_t(index));
    };
    return *dialog_;
  }

  testing_files::TempFolder folder;
  std::vector<TMessageBoxRequest> boxes;
  std::vector<int> previews;

 private:
  std::unique_ptr<TEncodingDialog> dialog_;
};

TEST_F(Win32Window, FormHasItsSettings) {
  RECT client{};
  GetClientRect(form(), &client);
  EXPECT_EQ(client.right - client.left, 511);
  EXPECT_EQ(client.bottom - client.top, 290);

  const LONG_PTR style = style_of(form());
  // The masked style is compared with the whole mask rather than with zero: WS_CAPTION alone is
  // two bits, and a test for nonzero would accept either.
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD), 0);
  EXPECT_EQ(Form1->Caption(), u"Quorvane");
  EXPECT_EQ(platform::win32::window_text(form()), u"Quorvane");
  EXPECT_EQ(GetWindow(form(), GW_OWNER), nullptr);  // its own taskbar button

  // The icon at the sizes the system shows it.
  const SIZE big = icon_size(reinterpret_cast<HICON>(SendMessageW(form(), WM_GETICON, ICON_BIG, 0)));
  const SIZE small = icon_size(reinterpret_cast<HICON>(SendMessageW(form(), WM_GETICON, ICON_SMALL, 0)));
  EXPECT_EQ(big.cx, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(big.cy, GetSystemMetrics(SM_CYICON));
  EXPECT_EQ(small.cx, GetSystemMetrics(SM_CXSMICON));
  EXPECT_EQ(small.cy, GetSystemMetrics(SM_CYSMICON));
}

TEST_F(Win32Window, ControlsHaveTheirClassPlaceAndText) {
  struct Expected {
    const TControl* control;
    std::u16string window_class;
    RECT bounds;
    std::u16string text;
  };
  // The bounds are left, top, right and bottom in the form's client area, not sizes: the first
  // button is 97 - 8 = 89 wide and 33 - 8 = 25 high.
  const Expected table[] = {
      {Form1->Button1, u"BUTTON", {8, 8, 97, 33}, u"Открыть"},
      {Form1->Button2, u"BUTTON", {336, 8, 503, 33}, u"Перекодировать и сохранить"},
      {Form1->Memo1, u"EDIT", {8, 160, 503, 282}, kStartText},
      {Form1->Button3, u"BUTTON", {424, 129, 503, 154}, u"TALVIRO"},
  };
  for (const Expected& expected : table) {
    SCOPED_TRACE(expected.control->Name());
    HWND control = expected.control->Handle();
    EXPECT_EQ(GetParent(control), form());
    EXPECT_EQ(class_of(control), expected.window_class);
    EXPECT_TRUE(same_rect(bounds_in_parent(control), expected.bounds)) << describe(bounds_in_parent(control));
    EXPECT_EQ(platform::win32::window_text(control), expected.text);
    EXPECT_TRUE(IsWindowVisible(control));
    EXPECT_TRUE(IsWindowEnabled(control));
    // Every control uses the window's font: "Segoe UI", 11 pixels high.
    const LOGFONTW font = font_of(control);
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Segoe UI");
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut);
  }
  EXPECT_EQ(lines().Text(), kStartText);
}

TEST_F(Win32Window, ButtonsArePlainPushButtons) {
  // A focused button takes the default style, so the focus goes to the editor before the styles
  // are read.
  SetFocus(memo());
  for (const TButton* button : {Form1->Button1, Form1->Button2, Form1->Button3}) {
    SCOPED_TRACE(button->Name());
    const LONG_PTR style = style_of(button->Handle());
    // The button type is a number in the low bits, not a set of flags, so it is masked out and
    // compared as a whole.
    EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);  // no default button while none has the focus
    EXPECT_NE(style & WS_TABSTOP, 0);
  }
}

TEST_F(Win32Window, TabOrderFollowsTheTable) {
  const std::vector<HWND> order = {Form1->Button1->Handle(), Form1->Button2->Handle(), memo(),
                                   Form1->Button3->Handle()};
  EXPECT_EQ(GetNextDlgTabItem(form(), nullptr, FALSE), order.front());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The modulo closes the circle: after the fourth control, index 3, comes (3 + 1) % 4 = 0, the
    // first. The next line walks the same pairs backwards.
    EXPECT_EQ(GetNextDlgTabItem(form(), order[i], FALSE), order[(i + 1) % order.size()]) << i;
    EXPECT_EQ(GetNextDlgTabItem(form(), order[(i + 1) % order.size()], TRUE), order[i]) << i;
  }
}

TEST_F(Win32Window, EditorWrapsScrollsVerticallyAndHasNoLimit) {
  const LONG_PTR style = style_of(memo());
  EXPECT_EQ(style & (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP),
            ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP);
  // A multiline edit control wraps its lines just because ES_AUTOHSCROLL and WS_HSCROLL are
  // missing.
  EXPECT_EQ(style & (ES_AUTOHSCROLL | WS_HSCROLL | ES_READONLY), 0);
  EXPECT_NE(GetWindowLongPtrW(memo(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  // Compared as unsigned, so that a limit of 0xFFFFFFFF counts as very large and not as -1.
  EXPECT_GE(DWORD(SendMessageW(memo(), EM_GETLIMITTEXT, 0, 0)), DWORD(0x7FFFFFFE));

  // A line far wider than the editor wraps on screen only: the text gains no line break.
  const std::u16string long_line(2000, u'ш');
  lines().SetText(long_line);
  // The control counts lines as they are on the screen, so one line of text without breaks gives
  // more than 1 once it is wrapped.
  EXPECT_GT(SendMessageW(memo(), EM_GETLINECOUNT, 0, 0), 1);
  EXPECT_EQ(lines().Text(), long_line);
}

TEST_F(Win32Window, EditorTextRoundTripsUnitForUnit) {
  // Texts that a conversion on the way in or out would alter: unpaired surrogates, signatures,
  // lone CR or LF. CR CR LF is the sequence an edit control uses to mark its own soft breaks, so
  // it must not be dropped as one when it belongs to the text.
  const std::u16string cases[] = {
      u"",
      u"plain ASCII",
      u"line one\r\nline two\r\n",
      u"Кириллица и ёЁ",
      u"\u2028line separator\u2029paragraph separator",
      u"\uFEFFsignature at the start, \uFEFF inside",
      u"\U0001F600 a pair, \U00010348 another",
      u"lone high \xD800 here",
      u"lone low \xDC00 here",
      u"reversed \xDC00\xD800 pair",
      u"\xD83D",
      u"lone CR\rhere",
      u"lone LF\nhere",
      u"soft-break look-alike\r\r\nhere",
      u"LF CR\n\r",
      u"\r\n\r\n\r\n",
      u"tabs\tand\x01controls\x1F\x7F",
      u"\uFFFE\uFFFF non-characters",
  };
  for (const std::u16string& text : cases) {
    lines().SetText(text);
    EXPECT_EQ(lines().Text(), text) << scripttext::utf8_from_utf16(text);
  }
}

TEST_F(Win32Window, TextWithNulIsRefusedAndTheEditorKeepsItsText) {
  // The s suffix makes a string that keeps the NUL; a plain literal would end at "before" and be
  // accepted.
  EXPECT_THROW(lines().SetText(u"before\0after"s), scripttext::EInvalidOperation);
  EXPECT_EQ(lines().Text(), kStartText);

  const auto file = file_with("zero.sma", "a\0b"s);
  EXPECT_THROW(lines().LoadFromFile(u16(file), utf8()), scripttext::EInvalidOperation);
  EXPECT_EQ(lines().Text(), kStartText);
  EXPECT_TRUE(IsWindowVisible(memo()));  // redrawing resumed
}

TEST_F(Win32Window, TextLongerThanMaxLengthIsRefused) {
  const auto file = file_with("four.sma", "abcd");
  // Four characters against a limit of 3 are refused both from a file and from a string. Further
  // down, a limit of 4 accepts the same file: a text exactly as long as the limit fits.
  Form1->Memo1->MaxLength = 3;
  EXPECT_THROW(lines().LoadFromFile(u16(file), utf8()), scripttext::EInvalidOperation);
  EXPECT_THROW(lines().SetText(u"abcd"), scripttext::EInvalidOperation);
  EXPECT_EQ(lines().Text(), kStartText);
  EXPECT_TRUE(IsWindowVisible(memo()));

  Form1->Memo1->MaxLength = 4;
  lines().LoadFromFile(u16(file), utf8());
  EXPECT_EQ(lines().Text(), u"abcd");
}

// A device may never end, and a file may be larger than any editor can hold:
// both are refused at once, and the editor keeps its text.
TEST_F(Win32Window, DevicesAndFilesTooLargeToHoldAreRefused) {
  EXPECT_THROW(lines().LoadFromFile(u"NUL", utf8()), scripttext::EFOpenError);

  const auto huge = folder / "terabyte.sma";
  HANDLE file = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // Marking the file sparse has to come before it is extended. The result is ignored, because a
  // file system without sparse files may still take the size, or fails just below.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);  // no room taken
  // 1 << 40 bytes is one terabyte. Moving the pointer past the end does not change the file;
  // SetEndOfFile then makes that position its size.
  const bool sized =
      SetFilePointerEx(file, LARGE_INTEGER{.QuadPart = LONGLONG{1} << 40}, nullptr, FILE_BEGIN) &&
      SetEndOfFile(file);
  // The handle was opened without sharing, so it must be closed before the editor tries to open
  // the file.
  CloseHandle(file);
  if (!sized) GTEST_SKIP() << "no file of a terabyte here";
  EXPECT_THROW(lines().LoadFromFile(u16(huge), utf8()), scripttext::EInvalidOperation);
  EXPECT_EQ(lines().Text(), kStartText);
}

TEST_F(Win32Window, LoadsAndSavesRealFilesExactly) {
  struct Case {
    std::string name;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"signed.sma", "\xEF\xBB\xBFnew Float:x;\r\n", u"new Float:x;\r\n"},
      {"unsigned.txt", "a\r\nb", u"a\r\nb"},
      {"lf.sma", "a\nb\n", u"a\r\nb\r\n"},
      {"скрипт.sma", "Привет \xF0\x9F\x98\x80\r\n", u"Привет \U0001F600\r\n"},
      {"empty.sma", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading takes the signature off and turns bare LF into CR LF: the bytes "a\nb\n" arrive in
    // the editor as "a\r\nb\r\n".
    lines().LoadFromFile(u16(file_with(c.name, c.bytes)), utf8());
    EXPECT_EQ(lines().Text(), c.text);

    const std::filesystem::path saved = folder / ("saved " + c.name);
    lines().SaveToFile(u16(saved), utf8());
    // Saving puts a signature in front whether or not the loaded file had one: the 4 bytes of
    // unsigned.txt come back as 7, and the empty file as 3.
    EXPECT_EQ(read_bytes(saved), kSignature + scripttext::utf8_from_utf16(c.text));
  }
}

TEST_F(Win32Window, EqualTextLeavesTheEditorUntouched) {
  lines().SetText(u"abc\r\n");
  SendMessageW(memo(), EM_SETSEL, 3, 3);
  SendMessageW(memo(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"d"));  // as if typed: undo is possible
  // A selection of its own, from 1 to 2, that setting the text anew would lose; together with the
  // undo state it shows whether the control was touched.
  SendMessageW(memo(), EM_SETSEL, 1, 2);
  ASSERT_EQ(lines().Text(), u"abcd\r\n");
  ASSERT_TRUE(SendMessageW(memo(), EM_CANUNDO, 0, 0));

  EditorNotifications seen;
  // Attached after the edits above, so that the counters see just what the load causes.
  SetWindowSubclass(form(), count_notifications, 1, reinterpret_cast<DWORD_PTR>(&seen));
  // The file's LF becomes CR LF on loading, so its text equals what the editor holds although the
  // bytes differ. The literal is split because "\xBF" followed directly by "abcd" would be read as
  // one long hexadecimal escape.
  lines().LoadFromFile(u16(file_with("same.sma",
                                     "\xEF\xBB\xBF"
                                     "abcd\n")),
                       utf8());
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(memo(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(seen.changes, 0);
  EXPECT_EQ(seen.updates, 0);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 2u);
  EXPECT_TRUE(SendMessageW(memo(), EM_CANUNDO, 0, 0));

  // A different text replaces the control's content, undo included.
  lines().LoadFromFile(u16(file_with("other.sma", "abce\n")), utf8());
  EXPECT_EQ(lines().Text(), u"abce\r\n");
  EXPECT_FALSE(SendMessageW(memo(), EM_CANUNDO, 0, 0));
  // The subclass points at a local variable, so it has to go before the test returns and the form
  // is destroyed.
  RemoveWindowSubclass(form(), count_notifications, 1);
}

// Nothing can read binary data: no question, and the box says it is not UTF-8.
TEST_F(Win32Window, OpeningBinaryDataShowsTheErrorBoxAndKeepsTheText) {
  const auto file = file_with("binary.sma", "ok\r\n\0\xcf\xf0"s);
  // The answer must be queued before the click, because the handler asks for the file name while
  // the click is still being handled.
  QueueDialogAnswer({true, u16(file)});
  click(Form1->Button1);

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Title, u"Win32_window_test");
  EXPECT_EQ(boxes[0].Text, box_text_of([&] { (void)scripttext::LoadFromFile(file, utf8()); }));
  EXPECT_EQ(boxes[0].Type, unsigned(MB_ICONERROR | MB_OK));
  EXPECT_EQ(boxes[0].Owner, GetActiveWindow());
  EXPECT_EQ(boxes[0].Owner, form());
  EXPECT_EQ(lines().Text(), kStartText);
}

TEST_F(Win32Window, ASaveThatCannotCreateItsFileShowsTheErrorBox) {
  const std::filesystem::path folder_target = folder / "folder.sma";
  // A folder that already has the name makes it impossible to create the file. The name ends in
  // .sma, so the path that fails is the very one that was chosen.
  std::filesystem::create_directory(folder_target);
  QueueDialogAnswer({true, u16(folder_target)});
  click(Form1->Button2);

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, box_text_of([&] { scripttext::SaveToFile(folder_target, u"x", utf8()); }));
  EXPECT_EQ(boxes[0].Text.rfind(u"Cannot create file \"", 0), 0u);
  EXPECT_EQ(lines().Text(), kStartText);
}

TEST_F(Win32Window, DialogsRememberTheirOwnChoice) {
  const auto opened = file_with("opened.txt", "opened\n");
  // The third value is the filter index chosen in the dialog, which OpenDialog1 must still hold at
  // the end of the test.
  QueueDialogAnswer({true, u16(opened), 2});
  click(Form1->Button1);
  EXPECT_EQ(lines().Text(), u"opened\r\n");

  const std::filesystem::path saved = folder / "saved";
  QueueDialogAnswer({true, u16(saved)});
  click(Form1->Button2);
  // The name chosen was "saved", without an extension, and the file on disk is "saved.sma"; the
  // dialog itself goes on remembering the name as it was chosen.
  EXPECT_EQ(read_bytes(folder / "saved.sma"), kSignature + "opened\r\n"s);

  // Cancel changes nothing, in either dialog.
  lines().SetText(u"kept");
  QueueDialogAnswer(TDialogAnswer{});  // cancel
  click(Form1->Button1);
  QueueDialogAnswer(TDialogAnswer{});  // cancel
  click(Form1->Button2);
  EXPECT_EQ(lines().Text(), u"kept");
  EXPECT_EQ(read_bytes(folder / "saved.sma"), kSignature + "opened\r\n"s);
  EXPECT_TRUE(boxes.empty());

  EXPECT_EQ(Form1->OpenDialog1->FileName, u16(opened));
  EXPECT_EQ(Form1->OpenDialog1->FilterIndex, 2);
  EXPECT_EQ(Form1->SaveDialog1->FileName, u16(saved));
  EXPECT_EQ(Form1->SaveDialog1->FilterIndex, 1);
  // An empty queue shows that each of the four clicks asked its dialog and took its answer.
  EXPECT_EQ(QueuedDialogAnswers(), 0u);
}

TEST_F(Win32Window, HomePageButtonCallsTheShellAndIgnoresItsFailure) {
  std::vector<TShellRequest> calls;
  SetShellHook([&](const TShellRequest& request) {
    calls.push_back(request);
    // ShellExecute reports failure by a value of 32 or less, and SE_ERR_NOASSOC is one of them.
    // The click must still end without a message box.
    return std::intptr_t(SE_ERR_NOASSOC);
  });
  click(Form1->Button3);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Owner, nullptr);
  EXPECT_EQ(calls[0].Operation, u"open");
  // The address that the build was given, not a copy of it.
  EXPECT_EQ(calls[0].File, scripttext::LoadFromStream(QUORVANE_HOME_PAGE_GIVEN, utf8()));
  EXPECT_EQ(calls[0].Parameters, u"");
  EXPECT_EQ(calls[0].Directory, u"");
  EXPECT_EQ(calls[0].ShowCmd, SW_SHOWNORMAL);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Win32Window, TheSystemsShellReportsAFailureWithoutABox) {
  const std::u16string missing = u16(folder / "missing.txt");
  // No hook is set in this test, so the call is not caught by one as in the test above; a file
  // that does not exist must give a failure value.
  const auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, u"open", missing.c_str(), u"", u"", SW_SHOWNORMAL));
  EXPECT_LE(result, 32);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Win32Window, KeyboardWorksAsInADialog) {
  int shell_calls = 0;
  SetShellHook([&](const TShellRequest&) {
    ++shell_calls;
    // Any value above 32 means success to a caller of ShellExecute.
    return std::intptr_t(42);
  });

  // Tab in the editor moves on to Button3 and inserts nothing.
  SetFocus(memo());
  ASSERT_EQ(GetFocus(), memo());
  press(memo(), VK_TAB);
  EXPECT_EQ(GetFocus(), Form1->Button3->Handle());
  EXPECT_EQ(lines().Text(), kStartText);

  // Enter on the focused button clicks it; only the focused button acts as the default one.
  EXPECT_EQ(style_of(Form1->Button3->Handle()) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(style_of(Form1->Button1->Handle()) & BS_TYPEMASK, BS_PUSHBUTTON);
  press(Form1->Button3->Handle(), VK_RETURN);
  EXPECT_EQ(shell_calls, 1);

  // Tab from the last control wraps round to the first.
  press(Form1->Button3->Handle(), VK_TAB);
  EXPECT_EQ(GetFocus(), Form1->Button1->Handle());
  EXPECT_EQ(style_of(Form1->Button3->Handle()) & BS_TYPEMASK, BS_PUSHBUTTON);

  // Enter in the editor is a line break; Esc closes nothing.
  SetFocus(memo());
  // Puts the caret at the very start, so the line break typed next stands in front of the start
  // text.
  SendMessageW(memo(), EM_SETSEL, 0, 0);
  press(memo(), VK_RETURN);
  EXPECT_EQ(lines().Text(), u"\r\n"s + kStartText);
  press(memo(), VK_ESCAPE);
  EXPECT_TRUE(IsWindow(form()));
  EXPECT_EQ(GetFocus(), memo());
}

TEST_F(Win32Window, PictureLiesBeneathTheControlsAtItsOwnSize) {
  const TImage::Peer& image = Form1->Image1->peer();
  ASSERT_TRUE(image.picture);
  EXPECT_EQ(image.size.cx, 521);
  EXPECT_EQ(image.size.cy, 300);
  EXPECT_EQ(Form1->Image1->Handle(), form());  // no window of its own to take input

  DIBSECTION picture{};
  // GetObject fills a whole DIBSECTION only for a bitmap made as one, and such a bitmap has pixels
  // in memory that can be read through bmBits.
  ASSERT_EQ(GetObjectW(image.picture.get(), sizeof picture, &picture), int(sizeof picture));
  const auto* picture_pixels = static_cast<const std::uint32_t*>(picture.dsBm.bmBits);

  // The form's background as it paints it, into a bitmap of the client area's size.
  BITMAPINFO format{};
  format.bmiHeader = {sizeof format.bmiHeader, 511, -290, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateDIBSection(dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(dc, target);
  // The children are not asked for, so the buttons and the editor do not cover the picture in the
  // copy.
  SendMessageW(form(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  GdiFlush();
  const auto* client_pixels = static_cast<const std::uint32_t*>(bits);
  int differing = 0;
  for (int y = 0; y < 290; ++y) {
    for (int x = 0; x < 511; ++x) {
      const std::uint32_t shown = client_pixels[y * 511 + x] & 0xFFFFFF;
      // The picture starts 8 pixels left of and above the client area, so client pixel (0, 0)
      // shows picture pixel (8, 8), at index 8 * 521 + 8 = 4176. The last one, (510, 289), maps to
      // (518, 297), still inside 521 x 300. The mask drops the top byte, which holds no colour.
      const std::uint32_t expected = picture_pixels[(y + 8) * 521 + (x + 8)] & 0xFFFFFF;
      differing += shown != expected;
    }
  }
  SelectObject(dc, previous);
  DeleteObject(target);
  DeleteDC(dc);
  EXPECT_EQ(differing, 0);
}

TEST_F(Win32Window, FollowsAChangeOfResolution) {
  RECT suggested{};
  GetWindowRect(form(), &suggested);
  // The rectangle passed along is the window's present one, not a scaled one, so the size checked
  // below cannot simply have been copied from it.
  SendMessageW(form(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));

  // 1.5 times every position and size, and the font.
  EXPECT_TRUE(same_rect(bounds_in_parent(Form1->Button2->Handle()), {504, 12, 755, 50}))
      << describe(bounds_in_parent(Form1->Button2->Handle()));
  // Halves round up: from 8, 160, 503 and 282 come 12, 240, 754.5 to 755, and 423. The font height
  // goes from 11 through 16.5 to 17.
  EXPECT_TRUE(same_rect(bounds_in_parent(memo()), {12, 240, 755, 423})) << describe(bounds_in_parent(memo()));
  EXPECT_EQ(font_of(Form1->Button1->Handle()).lfHeight, -17);
  EXPECT_EQ(font_of(memo()).lfHeight, -17);
  // The window is as large as a client area of 767 x 435 needs at that resolution.
  RECT needed{0, 0, 767, 435};
  // The frame is measured at 144 dpi as well, because borders and caption grow with the resolution
  // and would not match at 96.
  AdjustWindowRectExForDpi(&needed, DWORD(style_of(form())), FALSE, 0, 144);
  RECT outer{};
  GetWindowRect(form(), &outer);
  EXPECT_EQ(outer.right - outer.left, needed.right - needed.left);
  EXPECT_EQ(outer.bottom - outer.top, needed.bottom - needed.top);
  RECT client{};

  GetWindowRect(form(), &suggested);
  // Back at 96 dpi the first values must return exactly. Dividing 755 by 1.5 gives 503.33, so
  // rounding must leave no trace after going there and back.
  SendMessageW(form(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_TRUE(same_rect(bounds_in_parent(Form1->Button2->Handle()), {336, 8, 503, 33}));
  EXPECT_EQ(font_of(memo()).lfHeight, -11);
  GetClientRect(form(), &client);
  EXPECT_EQ(client.right, 511);
  EXPECT_EQ(client.bottom, 290);
}

TEST_F(Win32Window, EncodingDialogShowsTheEncodingsAndOpensTheSelectedOneOnEnter) {
  TEncodingDialog& dialog = encoding_dialog();
  // One step runs at each tick. The first checks the dialog as it opens and posts Down, the second
  // sees the new preview and posts Tab, and the third finds the focus moved and posts Enter, which
  // ends Execute.
  DialogDriver driver({
      [](HWND shown) {
        EXPECT_EQ(platform::win32::window_text(shown), u"Кодировка файла");
        EXPECT_FALSE(IsWindowEnabled(form()));  // modal over the main form
        RECT client{};
        GetClientRect(shown, &client);
        EXPECT_EQ(client.right, 520);
        EXPECT_EQ(client.bottom, 317);

        HWND list = child_of_class(shown, L"ListBox");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
        EXPECT_EQ(list_item(list, 0), u"windows-1251");
        EXPECT_EQ(list_item(list, 2), u"IBM866");
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(GetFocus(), list);

        HWND preview = child_of_class(shown, L"Edit");
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(platform::win32::window_text(preview), u"1: как windows-1251");
        EXPECT_NE(style_of(preview) & (ES_READONLY | ES_MULTILINE), 0);
        EXPECT_EQ(style_of(preview) & (ES_READONLY | ES_MULTILINE), ES_READONLY | ES_MULTILINE);

        EXPECT_FALSE(platform::win32::window_text(child_of_class(shown, L"Static")).empty());
        EXPECT_EQ(platform::win32::window_text(GetDlgItem(shown, IDOK)), u"Открыть");
        EXPECT_EQ(platform::win32::window_text(GetDlgItem(shown, IDCANCEL)), u"Отмена");
        EXPECT_EQ(style_of(GetDlgItem(shown, IDOK)) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        for (HWND control : {list, preview, GetDlgItem(shown, IDOK), GetDlgItem(shown, IDCANCEL)}) {
          const LOGFONTW font = font_of(control);
          EXPECT_EQ(font.lfHeight, -11);
          EXPECT_EQ(std::wstring(font.lfFaceName), L"Segoe UI");
        }
        post_key(list, VK_DOWN);
      },
      [](HWND shown) {
        EXPECT_EQ(platform::win32::window_text(child_of_class(shown, L"Edit")), u"1: как KOI8-R");
        // Tab moves on to the preview, where Enter still opens.
        post_key(child_of_class(shown, L"ListBox"), VK_TAB);
      },
      [](HWND shown) {
        EXPECT_EQ(GetFocus(), child_of_class(shown, L"Edit"));
        post_key(child_of_class(shown, L"Edit"), VK_RETURN);
      },
  });
  EXPECT_TRUE(dialog.Execute());
  // Guards against a dialog that closed early: the checks in the later steps would then not have
  // run, and nothing else would say so.
  EXPECT_EQ(driver.steps_run(), 3u);
  EXPECT_EQ(dialog.ItemIndex, 1);
  // One preview when the dialog opens, for row 0, and one after Down, for row 1; Tab and Enter ask
  // for no more.
  EXPECT_EQ(previews, (std::vector<int>{0, 1}));
  EXPECT_TRUE(IsWindowEnabled(form()));
}

TEST_F(Win32Window, EncodingDialogCancelsOnEscapeAndOnItsButton) {
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Отмена");
    TEncodingDialog& dialog = encoding_dialog();
    DialogDriver driver({[escape](HWND shown) {
      HWND list = child_of_class(shown, L"ListBox");
      // Moves the selection away from the first row, so that the last check can tell whether
      // cancelling leaves ItemIndex at 0 or lets the selection through.
      SendMessageW(list, LB_SETCURSEL, 2, 0);
      if (escape) {
        post_key(list, VK_ESCAPE);
      } else {
        SendMessageW(GetDlgItem(shown, IDCANCEL), BM_CLICK, 0, 0);
      }
    }});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(driver.steps_run(), 1u);
    EXPECT_EQ(dialog.ItemIndex, 0);
  }
}

TEST_F(Win32Window, EncodingDialogOpensOnADoubleClick) {
  TEncodingDialog& dialog = encoding_dialog();
  DialogDriver driver({[](HWND shown) {
    HWND list = child_of_class(shown, L"ListBox");
    RECT item{};
    // The click goes to the middle of the third row, in the list's own client coordinates, which
    // mouse messages use.
    SendMessageW(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    // A double click arrives as down, up, double click, up. On the two releases the button flag is
    // gone, because the left button is no longer held.
    for (const UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) {
      SendMessageW(list, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
    }
  }});
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.ItemIndex, 2);
}

TEST_F(Win32Window, EncodingDialogFollowsAChangeOfResolution) {
  TEncodingDialog& dialog = encoding_dialog();
  DialogDriver driver({[](HWND shown) {
    RECT suggested{};
    GetWindowRect(shown, &suggested);
    SendMessageW(shown, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    HWND list = child_of_class(shown, L"ListBox");
    EXPECT_TRUE(same_rect(bounds_in_parent(list), {12, 42, 252, 411})) << describe(bounds_in_parent(list));
    EXPECT_EQ(font_of(list).lfHeight, -17);
    // As large as a client area of 780 x 476 needs at that resolution.
    RECT needed{0, 0, 780, 476};
    // 520 * 1.5 = 780 and 317 * 1.5 = 475.5, rounded up to 476. The dialog's extended style is
    // passed in because it can change the width of the frame.
    AdjustWindowRectExForDpi(&needed, DWORD(style_of(shown)), FALSE,
                             DWORD(GetWindowLongPtrW(shown, GWL_EXSTYLE)), 144);
    RECT outer{};
    GetWindowRect(shown, &outer);
    EXPECT_EQ(outer.right - outer.left, needed.right - needed.left);
    EXPECT_EQ(outer.bottom - outer.top, needed.bottom - needed.top);
    // The checks are done, and without this Execute would run on until the driver gave up on the
    // dialog.
    SendMessageW(GetDlgItem(shown, IDCANCEL), BM_CLICK, 0, 0);
  }});
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(driver.steps_run(), 1u);
}

TEST_F(Win32Window, OpenAsksAboutALegacyFileAndReadsItAsChosen) {
  const std::string bytes = fixture("windows-1251.sma");
  const auto file = file_with("legacy.sma", bytes);
  // The order matters: the position of a candidate in this list is the index that the answer gives
  // to the question. The same encoding can be listed with another kind, so the search below asks
  // for both.
  const auto candidates = scripttext::examine_script_bytes(bytes).detection.candidates;
  const auto chosen = std::find_if(candidates.begin(), candidates.end(), [](const auto& candidate) {
    return candidate.encoding == scripttext::TextEncoding::windows_1251 &&
           candidate.kind == scripttext::EncodingCandidate::Kind::whole;
  });
  ASSERT_NE(chosen, candidates.end());

  // Cancel leaves the editor as it was.
  lines().SetText(u"kept");
  QueueDialogAnswer({true, u16(file)});
  // Answers are taken in the order they were queued: the first goes to the open dialog, the second
  // to the question about the encoding.
  QueueDialogAnswer(encoding_answer(false, 0));
  click(Form1->Button1);
  EXPECT_EQ(lines().Text(), u"kept");
  // Cancelling the question keeps the text but not the earlier file name: the open dialog was
  // confirmed before the question came.
  EXPECT_EQ(Form1->OpenDialog1->FileName, u16(file));

  QueueDialogAnswer({true, u16(file)});
  QueueDialogAnswer(encoding_answer(true, int(chosen - candidates.begin())));
  click(Form1->Button1);
  EXPECT_EQ(lines().Text(), expected_text("windows-1251.expected"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(QueuedDialogAnswers(), 0u);
}

// Detection never proposes an ISO page; the question lists it after its
// candidates, since it reads the file.
TEST_F(Win32Window, OpenOffersAPageThatDetectionLeavesOut) {
  const std::string bytes = fixture("ISO-8859-5.sma");
  // The index has to be counted in the longer list that the question shows, since the page is not
  // among the detected candidates.
  const auto offered =
      scripttext::offered_candidates(bytes, scripttext::examine_script_bytes(bytes).detection.candidates);
  const auto chosen = std::find_if(offered.begin(), offered.end(), [](const auto& candidate) {
    return candidate.encoding == scripttext::TextEncoding::iso_8859_5;
  });
  ASSERT_NE(chosen, offered.end());
  QueueDialogAnswer({true, u16(file_with("cyrillic.sma", bytes))});
  QueueDialogAnswer(encoding_answer(true, int(chosen - offered.begin())));
  click(Form1->Button1);
  EXPECT_EQ(lines().Text(), expected_text("ISO-8859-5.expected"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Win32Window, OpenReadsUtf16WithoutAQuestion) {
  // Stands guard while the file opens: a dialog that comes up after all is reported and cancelled,
  // so the click can return.
  DialogDriver no_dialog({[](HWND shown) {
    ADD_FAILURE() << "a question was asked";
    PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
  }});
  QueueDialogAnswer({true, u16(file_with("utf16.sma", fixture("utf-16be-mark.sma")))});
  click(Form1->Button1);
  EXPECT_EQ(lines().Text(), expected_text("utf-16be-mark.expected"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Win32Window, RunEndsWhenTheMainFormCloses) {
  // Posted before Run, which returns only after the main form has closed; a message sent directly
  // would close the form before the loop had begun.
  PostMessageW(form(), WM_CLOSE, 0, 0);
  Application->Run();
  EXPECT_EQ(Application->MainForm(), nullptr);
}

// The form takes drops from the shell, and the first file dropped opens as if
// it had been chosen in the open dialog.
TEST_F(Win32Window, DroppedFilesOpenTheFirstAsIfChosen) {
  EXPECT_NE(GetWindowLongPtrW(form(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
  const auto first = file_with("плагин один.sma", "// Привет\n");
  const auto second = file_with("second.sma", "second\n");
  // The drop is only posted, so the form handles it when the queue is run on the next line.
  post_drop(form(), {first, second});
  Application->ProcessMessages();
  EXPECT_EQ(platform::win32::window_text(memo()), u"// Привет\r\n");
  EXPECT_EQ(Form1->OpenDialog1->FileName, u16(first));
  EXPECT_TRUE(boxes.empty());

  // A file that cannot be opened: the box that Open shows, and the text stays.
  const auto missing = folder / "missing.sma";
  // This file was never created, so the drop gets as far as opening it and fails there.
  post_drop(form(), {missing});
  Application->ProcessMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, box_text_of([&] { (void)scripttext::LoadFromFile(missing, utf8()); }));
  EXPECT_EQ(platform::win32::window_text(memo()), u"// Привет\r\n");
}

// quorvane.exe FILE, as "Open with" and a drop on its icon start it: the
// name in UTF-16, relative to the current folder, quoted for its space.
TEST_F(Win32Window, TheProgramOpensTheFileNamedOnItsCommandLine) {
  (void)file_with("плагин один.sma", "// Привет\n");
  (void)file_with("second.sma", "second\n");
  // The folder is the new process's current folder, against which the relative names are resolved.
  // The second name is there to show that the first one is the file opened.
  RunningProgram program(QUORVANE_PROGRAM, L"\"плагин один.sma\" second.sma", folder.path());
  ASSERT_TRUE(program.started());
  HWND window = program.await_window(L"QuorvaneForm");
  ASSERT_NE(window, nullptr);
  // The editor belongs to another process, so its text is asked for by messages with a time limit
  // rather than through the form's own objects.
  EXPECT_EQ(text_of_window(FindWindowExW(window, nullptr, L"Edit", nullptr)), u"// Привет\r\n");
  EXPECT_TRUE(program.close(window));
}

TEST_F(Win32Window, TheProgramShowsTheErrorBoxForAFileItCannotOpen) {
  RunningProgram program(QUORVANE_PROGRAM, L"missing.sma", folder.path());
  ASSERT_TRUE(program.started());
  HWND box = program.await_window(L"#32770");
  ASSERT_NE(box, nullptr);
  const std::u16string expected = u"Cannot open file \"" + u16(folder / "missing.sma") + u"\"";
  // The command line gave a relative name, yet the message must begin with the full path. What
  // follows the closing quote is not compared.
  EXPECT_EQ(text_of_window(GetDlgItem(box, 0xFFFF)).rfind(expected, 0), 0u);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  HWND window = program.await_window(L"QuorvaneForm");
  ASSERT_NE(window, nullptr);
  // After the box is closed the program goes on with its start text in the editor, as if no file
  // had been named.
  EXPECT_EQ(text_of_window(FindWindowExW(window, nullptr, L"Edit", nullptr)), kStartText);
  EXPECT_TRUE(program.close(window));
}

}  // namespace
