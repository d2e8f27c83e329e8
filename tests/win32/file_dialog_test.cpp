// How a dialog component's settings become the system's OPENFILENAMEW, apart
// from showing it: the filter list, the remembered name and filter index, the
// options, and room for names of any length.

#include "platform/win32/file_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;
using platform::win32::FileDialogRequest;
using platform::win32::kFileNameCapacity;
using platform::win32::system_filter_list;

std::u16string_view as_view(const wchar_t* text) {
  return reinterpret_cast<const char16_t*>(text);
}

// The whole double-NUL list, up to and including its final NUL.
std::u16string filter_list_of(const OPENFILENAMEW& settings) {
  const auto* list = reinterpret_cast<const char16_t*>(settings.lpstrFilter);
  std::size_t length = 0;
  while (list[length] != u'\0' || list[length + 1] != u'\0') ++length;
  return {list, length + 2};
}

TEST(FileDialogFilter, BecomesTheSystemsDoubleNulList) {
  struct Case {
    std::u16string filter;
    std::u16string list;
  };
  const Case cases[] = {
      {u"SmallScripts|*.sma;", u"SmallScripts\0*.sma;\0\0"s},
      {u"SmallFiles|*.sma;|TextFiles|*.txt;", u"SmallFiles\0*.sma;\0TextFiles\0*.txt;\0\0"s},
      {u"Скрипты|*.sma;*.inc", u"Скрипты\0*.sma;*.inc\0\0"s},
      {u"Unpaired name", u"\0"s},
      {u"", u"\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_filter_list(c.filter), c.list) << std::string(c.filter.begin(), c.filter.end());
  }
}

TEST(FileDialogRequest, HasThePlatformsDefaultOptionsAndNothingElse) {
  FileDialogRequest request(nullptr, u"SmallFiles|*.sma;|TextFiles|*.txt;", 1, u"");
  const OPENFILENAMEW& settings = request.settings();
  EXPECT_EQ(settings.lStructSize, sizeof(OPENFILENAMEW));
  EXPECT_EQ(settings.Flags, DWORD(OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY));
  EXPECT_EQ(settings.Flags & (OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                              OFN_ALLOWMULTISELECT | OFN_CREATEPROMPT | OFN_NOCHANGEDIR),
            0u);
  EXPECT_EQ(settings.lpstrDefExt, nullptr);
  EXPECT_EQ(settings.lpstrInitialDir, nullptr);
  EXPECT_EQ(settings.lpstrTitle, nullptr);
  EXPECT_EQ(settings.lpstrCustomFilter, nullptr);
  EXPECT_EQ(settings.lpstrFileTitle, nullptr);
  EXPECT_EQ(settings.lpfnHook, nullptr);
  EXPECT_EQ(filter_list_of(settings), u"SmallFiles\0*.sma;\0TextFiles\0*.txt;\0\0"s);
  EXPECT_EQ(as_view(settings.lpstrFile), u"");
  EXPECT_GE(settings.nMaxFile, kFileNameCapacity);
}

TEST(FileDialogRequest, OffersTheRememberedNameAndFilterAgain) {
  const HWND owner = reinterpret_cast<HWND>(0x1234);
  FileDialogRequest request(owner, u"SmallFiles|*.sma;|TextFiles|*.txt;", 2, u"C:\\Скрипты\\plugin.txt");
  EXPECT_EQ(request.settings().hwndOwner, owner);
  EXPECT_EQ(request.settings().nFilterIndex, 2u);
  EXPECT_EQ(as_view(request.settings().lpstrFile), u"C:\\Скрипты\\plugin.txt");
  EXPECT_EQ(request.chosen_name(), u"C:\\Скрипты\\plugin.txt");
}

TEST(FileDialogRequest, WithoutAFilterTheDialogListsEveryFile) {
  FileDialogRequest request(nullptr, u"", 1, u"");
  EXPECT_EQ(request.settings().lpstrFilter, nullptr);
}

TEST(FileDialogRequest, HoldsNamesOfAnyLength) {
  const std::u16string long_name = u"\\\\?\\C:\\" + std::u16string(40000, u'я');
  FileDialogRequest request(nullptr, u"SmallScripts|*.sma;", 1, long_name);
  EXPECT_GT(request.settings().nMaxFile, long_name.size());
  EXPECT_EQ(request.chosen_name(), long_name);

  // What the dialog leaves when the buffer is too small: the size it needs, in its first two bytes.
  FileDialogRequest small(nullptr, u"SmallScripts|*.sma;", 1, u"", 8);
  const WORD needed = 50000;
  std::memcpy(small.settings().lpstrFile, &needed, sizeof needed);
  small.grow_to_reported_size();
  EXPECT_GT(small.settings().nMaxFile, DWORD(needed));
  EXPECT_EQ(small.chosen_name(), u"");

  // The dialog writes the chosen name into the buffer that the settings point at.
  const std::u16string chosen = u"D:\\" + std::u16string(49000, u'x') + u".sma";
  std::memcpy(small.settings().lpstrFile, chosen.c_str(), (chosen.size() + 1) * sizeof(char16_t));
  EXPECT_EQ(small.chosen_name(), chosen);
}

}  // namespace
