// quorvane-recode.exe, Explorer's "Перекодировать в UTF-8", started for real
// beside the real quorvane-cli.exe, as Explorer starts it: once per selected
// file. Its message box is read through its windows and closed with its button.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scripttext/files/file_names.h"
#include "tests/files/temp_folder.h"
#include "tests/win32/running_program.h"

namespace {

using testing_files::read_bytes;
using testing_files::write_bytes;
using testing_win32::RunningProgram;
using testing_win32::text_of_window;

// Runs quorvane-recode.exe on files in a temporary folder and checks both the message box it shows
// and the bytes it leaves behind. A test writes its files, starts one or more processes, polls
// until one of them has a visible box, reads the box's text and, in some tests, judges its icon by
// sampling the screen. It then presses OK and waits for the processes to end before it looks at
// exit statuses and file contents, since those are settled only at that point. The constant is the
// form a recoded file must have: signature, UTF-8 and CR LF.
constexpr char kInForm[] = "\xEF\xBB\xBF// Привет\r\nnew line\r\n";
constexpr int kBoxText = 0xFFFF;  // the message box's text control

// The quotes keep a name with a space, such as "b c.sma", one argument. A Windows file name cannot
// contain a quote, so nothing inside needs escaping.
std::wstring quoted(const std::filesystem::path& file) {
  return L"\"" + file.wstring() + L"\"";
}

// Goes through a path to reuse its UTF-8 decoding; the units can then be copied one by one because
// wchar_t is 16 bits wide on Windows.
std::u16string u16(const std::string& utf8) {
  const std::wstring wide = scripttext::path_from_utf8(utf8).wstring();
  return {wide.begin(), wide.end()};
}

bool contains(const std::u16string& text, const std::u16string& part) {
  return text.find(part) != std::u16string::npos;
}

// The value none covers both a box without a visible icon and an icon in which neither colour
// rules, so a caller may simply try again.
enum class IconColour { none, red, blue };

struct IconSearch {
  HWND found;
};

// Returning TRUE goes on to the next child and FALSE stops at the first match. A static control's
// type is a number in the low bits of its style, not a flag, hence the mask before the comparison.
BOOL CALLBACK find_icon(HWND child, LPARAM data) {
  if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(child)) return TRUE;
  reinterpret_cast<IconSearch*>(data)->found = child;
  return FALSE;
}

// The colour that rules the box's icon as it is on the screen: red for the
// system's error icon, blue for its information icon.
IconColour icon_colour(HWND box) {
  IconSearch search{nullptr};
  EnumChildWindows(box, find_icon, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return IconColour::none;
  RECT place{};
  GetWindowRect(search.found, &place);
  const int width = place.right - place.left;
  const int height = place.bottom - place.top;
  BITMAPINFO format{};
  // The negative height asks for rows from the top down. At 32 bits a pixel the rows have no
  // padding, so the bitmap reads as one array of width * height values.
  format.bmiHeader = {sizeof format.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP target = CreateDIBSection(copy, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(copy, target);
  // The pixels come from the screen, not from the window, so whatever covers the box would be
  // sampled instead.
  BitBlt(copy, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
  // GDI may still hold the copy in its batch; the bits may be read directly only after a flush.
  GdiFlush();
  int red = 0;
  int blue = 0;
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  for (int i = 0; i < width * height; ++i) {
    // A pixel is 0x00RRGGBB: 0x00E81123 gives r = 232, g = 17, b = 35, which counts as red because
    // 232 exceeds both 17 + 64 and 35 + 64.
    const int r = int(pixels[i] >> 16 & 0xFF), g = int(pixels[i] >> 8 & 0xFF), b = int(pixels[i] & 0xFF);
    red += r > g + 64 && r > b + 64;
    // Blue needs a smaller lead over green than over red, so that a light blue counts too: (0,
    // 120, 215) passes, as 215 > 64 and 215 > 136.
    blue += b > r + 64 && b > g + 16;
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the previous one
  // goes back first.
  SelectObject(copy, previous);
  DeleteObject(target);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);
  // For an icon of 32 x 32 the colour needs more than 1024 / 8 = 128 pixels and over four times as
  // many as its rival.
  if (red > width * height / 8 && red > 4 * blue) return IconColour::red;
  if (blue > width * height / 8 && blue > 4 * red) return IconColour::blue;
  return IconColour::none;
}

// The icon once the box has painted it (up to 10 s).
IconColour shown_icon_colour(HWND box) {
  IconColour colour = IconColour::none;
  // The unsigned subtraction gives the right elapsed time even when the tick count wraps round to
  // zero between the two readings.
  for (const DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(100)) {
    colour = icon_colour(box);
    if (colour != IconColour::none) break;
  }
  return colour;
}

// The folder is a member while the processes are locals of a test's body, so they are destroyed
// first: RunningProgram's destructor has waited for its process to end before the folder is
// removed.
class RecodeVerb : public ::testing::Test {
 protected:
  std::filesystem::path file_with(const std::string& name, const std::string& bytes) {
    std::filesystem::path file = folder / name;
    write_bytes(file, bytes);
    return file;
  }

  // The box of the one instance that shows one (up to 30 s), the others ending without.
  static HWND box_of_one(const std::vector<std::unique_ptr<RunningProgram>>& instances) {
    // Which instance will show the box is not known beforehand, so each round asks them all.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 30000; Sleep(100)) {
      for (const auto& instance : instances) {
        if (HWND box = instance->window(L"#32770"); box != nullptr) return box;
      }
    }
    return nullptr;
  }

  // Closes the box with its button and says whether every instance then ended.
  static bool close_box(HWND box, const std::vector<std::unique_ptr<RunningProgram>>& instances) {
    // Posted, not sent, so the test does not wait inside the other process's handling of the
    // button.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    bool ended = true;
    // The wait stands before the && so that it runs for every instance, even after an earlier one
    // has failed to end.
    for (const auto& instance : instances) ended = instance->ended_within(30000) && ended;
    return ended;
  }

  testing_files::TempFolder folder;
};

// One file has bare LF and the other mixes CR LF with LF, both without a signature; the two must
// still end as the same bytes.
TEST_F(RecodeVerb, TwoInstancesStartedTogetherShowOneBoxForBoth) {
  const auto first = file_with("первый файл.sma", "// Привет\nnew line\n");
  const auto second = file_with("second.inc", "// Привет\r\nnew line\n");
  std::vector<std::unique_ptr<RunningProgram>> instances;
  for (const auto& file : {first, second}) {
    instances.push_back(std::make_unique<RunningProgram>(QUORVANE_RECODE, quoted(file), folder.path()));
    ASSERT_TRUE(instances.back()->started());
  }
  HWND box = box_of_one(instances);
  ASSERT_NE(box, nullptr);
  const std::u16string text = text_of_window(GetDlgItem(box, kBoxText));
  EXPECT_TRUE(contains(text, u"первый файл.sma: recoded")) << scripttext::utf8_from_utf16(text);
  EXPECT_TRUE(contains(text, u"second.inc: recoded")) << scripttext::utf8_from_utf16(text);
  EXPECT_EQ(text_of_window(box), u"Quorvane");
  EXPECT_EQ(shown_icon_colour(box), IconColour::blue);
  // Counted while the box is still open: a second box from the other instance would make this 2.
  int boxes = 0;
  for (const auto& instance : instances) boxes += instance->window(L"#32770") != nullptr;
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(close_box(box, instances));
  for (const auto& instance : instances) EXPECT_EQ(instance->exit_status(), 0u);
  EXPECT_EQ(read_bytes(first), kInForm);
  EXPECT_EQ(read_bytes(second), kInForm);
}

// On a loaded machine an instance that Explorer has created may run its code
// long after the first has gathered for its quiet time: the first waits for it.
TEST_F(RecodeVerb, TheFirstInstanceWaitsForOneStillStarting) {
  const auto first = file_with("first.sma", "// Привет\nnew line\n");
  const auto late = file_with("late.sma", "// Привет\nnew line\n");
  std::vector<std::unique_ptr<RunningProgram>> instances;
  // A suspended process exists for the system but has run none of its code, which is just the
  // state of an instance that is slow to start.
  instances.push_back(
      std::make_unique<RunningProgram>(QUORVANE_RECODE, quoted(late), folder.path(), CREATE_SUSPENDED));
  instances.push_back(std::make_unique<RunningProgram>(QUORVANE_RECODE, quoted(first), folder.path()));
  ASSERT_TRUE(instances[0]->started() && instances[1]->started());
  Sleep(2000);  // five times the quiet time
  EXPECT_EQ(instances[1]->window(L"#32770"), nullptr);
  instances[0]->resume();
  HWND box = box_of_one(instances);
  ASSERT_NE(box, nullptr);
  const std::u16string text = text_of_window(GetDlgItem(box, kBoxText));
  EXPECT_TRUE(contains(text, u"first.sma: recoded")) << scripttext::utf8_from_utf16(text);
  EXPECT_TRUE(contains(text, u"late.sma: recoded")) << scripttext::utf8_from_utf16(text);
  EXPECT_TRUE(close_box(box, instances));
  EXPECT_EQ(read_bytes(late), kInForm);
}

// The names are passed as "b c.sma", then "A.sma", the reverse of the order expected in the box,
// so the order cannot come from the command line.
TEST_F(RecodeVerb, OneInstanceTakesSeveralNamesInNameOrder) {
  const auto later = file_with("b c.sma", "// Привет\nnew line\n");
  const auto earlier = file_with("A.sma", "\xEF\xBB\xBF// Привет\r\nnew line\r\n");
  std::vector<std::unique_ptr<RunningProgram>> instances;
  instances.push_back(std::make_unique<RunningProgram>(
      QUORVANE_RECODE, quoted(later) + L" " + quoted(earlier), folder.path()));
  HWND box = box_of_one(instances);
  ASSERT_NE(box, nullptr);
  const std::u16string text = text_of_window(GetDlgItem(box, kBoxText));
  const auto earlier_at = text.find(u"A.sma: already in form");
  const auto later_at = text.find(u"b c.sma: recoded");
  // Both positions are checked for npos first: it is the largest value, so a missing later name
  // would satisfy the comparison below.
  EXPECT_NE(earlier_at, std::u16string::npos) << scripttext::utf8_from_utf16(text);
  EXPECT_NE(later_at, std::u16string::npos) << scripttext::utf8_from_utf16(text);
  EXPECT_LT(earlier_at, later_at);
  EXPECT_TRUE(close_box(box, instances));
  EXPECT_EQ(read_bytes(later), kInForm);
}

TEST_F(RecodeVerb, AFileTheCliRefusesGivesTheErrorIconAndItsMessage) {
  // The explicit length of 6 keeps the NUL and what follows it; taken as a C string the content
  // would end at "ab". Offset 2 is the third column, hence 1:3 in the message.
  const auto binary = file_with("data.sma", std::string("ab\0cd\n", 6));
  const auto good = file_with("good.sma", "// Привет\nnew line\n");
  std::vector<std::unique_ptr<RunningProgram>> instances;
  instances.push_back(
      std::make_unique<RunningProgram>(QUORVANE_RECODE, quoted(binary) + L" " + quoted(good), folder.path()));
  HWND box = box_of_one(instances);
  ASSERT_NE(box, nullptr);
  const std::u16string text = text_of_window(GetDlgItem(box, kBoxText));
  EXPECT_TRUE(contains(text, u"Не все файлы удалось перекодировать.")) << scripttext::utf8_from_utf16(text);
  EXPECT_TRUE(contains(text, u"data.sma:1:3: error: binary data (a NUL character at offset 2)"))
      << scripttext::utf8_from_utf16(text);
  EXPECT_EQ(shown_icon_colour(box), IconColour::red);
  EXPECT_TRUE(close_box(box, instances));
  // One refused file is enough for status 1, although the other file named with it is still
  // recoded.
  EXPECT_EQ(instances[0]->exit_status(), 1u);
  EXPECT_EQ(read_bytes(binary), std::string("ab\0cd\n", 6));
  EXPECT_EQ(read_bytes(good), kInForm);
}

TEST_F(RecodeVerb, SaysSoWhenTheCliIsNotBesideIt) {
  // The copy gets a folder of its own, where no quorvane-cli.exe lies next to it.
  const auto alone = folder / "alone";
  std::filesystem::create_directory(alone);
  std::filesystem::copy_file(scripttext::path_from_utf8(QUORVANE_RECODE), alone / "quorvane-recode.exe");
  const auto file = file_with("plugin.sma", "// a\n");
  std::vector<std::unique_ptr<RunningProgram>> instances;
  instances.push_back(std::make_unique<RunningProgram>(
      scripttext::path_to_utf8(alone / "quorvane-recode.exe").c_str(), quoted(file), folder.path()));
  HWND box = box_of_one(instances);
  ASSERT_NE(box, nullptr);
  const std::u16string text = text_of_window(GetDlgItem(box, kBoxText));
  // A result of 0 from rfind with start 0 means that the text begins with the phrase; what follows
  // the path is left open.
  EXPECT_EQ(
      text.rfind(u"Не удалось запустить " + u16(scripttext::path_to_utf8(alone / "quorvane-cli.exe")), 0), 0u)
      << scripttext::utf8_from_utf16(text);
  EXPECT_EQ(shown_icon_colour(box), IconColour::red);
  EXPECT_TRUE(close_box(box, instances));
  EXPECT_EQ(read_bytes(file), "// a\n");
}

}  // namespace
