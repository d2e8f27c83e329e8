// Error texts, reading files, and replacing them without ever harming the old
// one: what holds on every system. The system's own cases are in
// file_access_posix_test.cpp and file_access_win32_test.cpp.

#include "scripttext/files/file_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/script/script_file.h"
#include "tests/files/system_errors.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace scripttext;
using namespace testing_files;
namespace fs = std::filesystem;

// Goes through the whole life of a ReplacementFile in one call. The commit comes last because only
// it puts the new content in place: if the constructor or the write throws, it is not reached and
// the file object is destroyed uncommitted.
void replace_file(const fs::path& target, std::string_view bytes) {
  ReplacementFile file(target);
  file.write(bytes);
  file.commit();
}

TEST(ErrorTexts, FixedTextsAndTheShapeOfFileMessages) {
  EXPECT_STREQ(EInvalidOperation().what(), "Text exceeds memo capacity");
  TempFolder folder;
  const fs::path file = folder / "y.sma";
  EXPECT_EQ(std::string(EWriteError(file, kDiskFull).what()),
            "Stream write error: \"" + utf8_name(file) + "\". " + system_error_text(kDiskFull));
  EXPECT_EQ(EFCreateError(file, kAccessDenied).Message(),
            "Cannot create file \"" + utf8_name(file) + "\". " + system_error_text(kAccessDenied));
  EXPECT_EQ(EFOpenError(file, kNoSuchFile).Message(),
            "Cannot open file \"" + utf8_name(file) + "\". " + system_error_text(kNoSuchFile));
}

TEST(ErrorTexts, SystemTextHasNoTrailingBlanksOrPeriods) {
  // Each code is looked up on its own, so the code streamed into a failure tells which text broke
  // the rule.
  for (int code : {kNoSuchFile, kNoSuchFolder, kAccessDenied, kIsFolder, 9999}) {
    const std::string text = system_error_text(code);
    // Must be an ASSERT, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '.') << code;
    // 33 is the first ASCII code after the space, so this turns down a trailing space, tab, CR or
    // LF. The cast keeps bytes of non-ASCII letters from counting as negative where char is
    // signed.
    EXPECT_GE(static_cast<unsigned char>(text.back()), 33) << code;
  }
}

TEST(Reading, WholeFileAndPiecesGiveTheBytes) {
  TempFolder folder;
  std::string bytes(100000, '\0');
  // As 7 shares no factor with 256, the pattern runs through all 256 byte values before it
  // repeats. NUL, CR and LF are thus among them, and a read that stopped at NUL or translated line
  // ends would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_bytes(folder / "a.sma", bytes);
  write_bytes(folder / "empty.sma", "");

  EXPECT_EQ(read_whole_file(folder / "a.sma").view(), bytes);
  EXPECT_EQ(read_whole_file(folder / "empty.sma").view(), "");

  FileReader reader(folder / "a.sma");
  std::string pieces;
  // Smaller than the file, so that the loop must join pieces: with full reads, 24 of 4096 bytes
  // and one of 1696 make 100000, and the next returns 0 and ends the loop.
  char buffer[4096];
  while (std::size_t got = reader.read(buffer, sizeof buffer)) pieces.append(buffer, got);
  EXPECT_EQ(pieces, bytes);
}

// The message of the open error that `read` raised, or what else happened.
std::string open_failure(const std::function<void()>& read) {
  // Only EFOpenError is turned into text. An exception of another type leaves the function and
  // fails the test that called it.
  try {
    read();
    return "no error";
  } catch (const EFOpenError& error) {
    return error.Message();
  }
}

// Only files are read: a device is refused, for it may never end.
TEST(Reading, FailuresNameTheFullPathAndTheReason) {
  TempFolder folder;
  const struct {
    fs::path file;
    int code;
  } cases[] = {{folder / "missing.sma", kNoSuchFile}, {folder.path(), kIsFolder}, {kNullDevice, kNotAFile}};
  for (const auto& c : cases) {
    const std::string expected = EFOpenError(c.file, c.code).Message();
    EXPECT_EQ(open_failure([&] { (void)read_whole_file(c.file); }), expected);
    // The constructor alone must raise the error; no read is asked for.
    EXPECT_EQ(open_failure([&] { FileReader reader(c.file); }), expected);
  }
  EXPECT_EQ(open_failure([&] { (void)read_whole_file(folder / "missing.sma"); }),
            open_error(folder / "missing.sma", kNoSuchFile));
}

// The system's code comes with the text: a caller tells "not found" from
// "access denied" without reading the message.
TEST(Reading, FailuresKeepTheSystemsCode) {
  TempFolder folder;
  const struct {
    fs::path file;
    int code;
  } cases[] = {{folder / "missing.sma", kNoSuchFile},
               {folder / "no" / "x.sma", kNoSuchFolder},
               {folder.path(), kIsFolder}};
  for (const auto& c : cases) {
    try {
      (void)read_whole_file(c.file);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.file;
    } catch (const EFOpenError& error) {
      // Error codes are equal only if both number and category match, so the right number in the
      // generic category would fail here.
      EXPECT_EQ(error.code(), std::error_code(c.code, std::system_category())) << c.file;
    }
  }
#ifndef _WIN32
  try {
    (void)read_whole_file(folder / "missing.sma");
  } catch (const EFOpenError& error) {
    // This compares with a portable condition, not a code: the system category maps its own ENOENT
    // to it.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
#endif
}

TEST(Replacing, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const fs::path target = folder / "a.sma";
  write_bytes(target, "old content");
  replace_file(target, "new");
  EXPECT_EQ(read_bytes(target), "new");
  replace_file(folder / "fresh.sma", "made");
  EXPECT_EQ(read_bytes(folder / "fresh.sma"), "made");
  // The whole set is compared, so a temporary file left by either save would show as a third name.
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"a.sma", "fresh.sma"}));
}

TEST(Replacing, WithoutCommitNothingChanges) {
  TempFolder folder;
  write_bytes(folder / "a.sma", "old");
  {
    // The inner blocks destroy each object before the checks below; the destructor has to discard
    // what was written, both over an existing target and for a new one.
    ReplacementFile file(folder / "a.sma");
    file.write("new");
  }
  {
    ReplacementFile file(folder / "new.sma");
    file.write("new");
  }
  EXPECT_EQ(read_bytes(folder / "a.sma"), "old");
  EXPECT_EQ(folder.entries(), std::set<std::string>{"a.sma"});
}

// The longest name one folder entry can have: 255 bytes on Linux, 255 UTF-16
// units on Windows.
TEST(Replacing, TemporaryFileIsNamedAfterTheTargetWhileThatFits) {
  const NamedTemporaryFiles named;
  TempFolder folder;
  const std::string longest(255, 'n');
  for (const std::string& name : {std::string("plugin.sma"), longest}) {
    write_bytes(folder / name, "old");
    // Taken before the ReplacementFile exists, so that the difference below holds just what its
    // creation added.
    const std::set<std::string> before = folder.entries();
    ReplacementFile file(folder / name);
    file.write("new");
    std::vector<std::string> added;
    // set_difference needs both ranges sorted, which a std::set gives.
    std::ranges::set_difference(folder.entries(), before, std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    // For plugin.sma the prefix is 15 characters, and with 6 more the name has 21. For the longest
    // name the same form would take 1 + 255 + 4 + 6 = 266, over the limit of 255, so the target's
    // name is left out and 10 remain.
    const std::string prefix = name == longest ? ".qv-" : "." + name + ".qv-";
    EXPECT_TRUE(added[0].starts_with(prefix)) << added[0];
    EXPECT_EQ(added[0].size(), prefix.size() + 6) << added[0];
    file.commit();
    EXPECT_EQ(read_bytes(folder / name), "new");
  }
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"plugin.sma", longest}));
}

TEST(Replacing, TheNullDeviceIsWrittenInPlace) {
  TempFolder folder;
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());  // where a file would appear if the name were taken for one
  replace_file(kNullDevice, "gone");
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(previous);
  EXPECT_TRUE(folder.entries().empty());
}

// Names in Cyrillic, CJK and beyond the Basic Multilingual Plane reach the
// system intact, and messages show them in UTF-8.
TEST(Names, NonAsciiNamesAreLoadedSavedAndShown) {
  TempFolder folder;
  const std::u16string text = u"new x = 1\r\n";
  for (const std::string name : {"Плагин.sma", "插件.sma", "plugin 😀.sma"}) {
    SCOPED_TRACE(name);
    SaveToFile(folder / name, text, TUTF8Encoding::UTF8());
    EXPECT_TRUE(folder.entries().contains(name));
    EXPECT_EQ(LoadFromFile(folder / name, TUTF8Encoding::UTF8()), text);
    const fs::path missing = folder / ("нет " + name);
    try {
      (void)LoadFromFile(missing, TUTF8Encoding::UTF8());
      ADD_FAILURE() << "no error";
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), open_error(missing, kNoSuchFile));
      // Looks for the UTF-8 name itself, so the check does not rest on open_error building the
      // name correctly.
      EXPECT_NE(error.Message().find("нет " + name), std::string::npos);
    }
  }
  // Three names must give three files: none fell together with another, and the failed loads
  // created nothing.
  EXPECT_EQ(folder.entries().size(), 3u);
}

// Each failed save leaves the old target byte for byte and no temporary file.
struct FailedSave {
  // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  // Runs inside the test, on that test's own folder, not when the list of cases is built.
  std::function<fs::path(const TempFolder&)> prepare;  // returns the target
  int error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailedSave. Without it a failure would show the struct as raw bytes.
void PrintTo(const FailedSave& save, std::ostream* out) {
  *out << save.name;
}

class FailedSaves : public testing::TestWithParam<FailedSave> {};

TEST_P(FailedSaves, RaiseTheCreateErrorAndKeepTheOldTarget) {
  TempFolder folder;
  write_bytes(folder / "other.sma", "untouched");
  const fs::path target = GetParam().prepare(folder);
  std::error_code no_such;
  // The overload with an error code does not throw, which the link loop needs, as its status
  // cannot be found. Links are followed, so a link to a read-only file counts as regular and its
  // content is compared too.
  const bool regular = fs::is_regular_file(target, no_such);
  const std::string old_bytes = regular ? read_bytes(target) : "";
  // Taken after prepare, so the files and links made there count as the old state.
  const auto entries = folder.entries();
  try {
    replace_file(target, "new content");
    FAIL() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), create_error(target, GetParam().error));
    EXPECT_EQ(error.code(), std::error_code(GetParam().error, std::system_category()));
  }
  if (regular) {
    EXPECT_EQ(read_bytes(target), old_bytes);
  }
  EXPECT_EQ(folder.entries(), entries);
  EXPECT_EQ(read_bytes(folder / "other.sma"), "untouched");
}

std::vector<FailedSave> failed_saves() {
  return {
      {"FolderAsTarget",
       [](const TempFolder& f) {
         fs::create_directory(f / "folder.sma");
         return f / "folder.sma";
       },
       kIsFolder},
      {"MissingParentFolder", [](const TempFolder& f) { return f / "no" / "x.sma"; }, kNoSuchFolder},
      // Refused even for root: no write permission bit means read-only. On
      // Windows this sets FILE_ATTRIBUTE_READONLY.
      {"ReadOnlyTarget",
       [](const TempFolder& f) {
         write_bytes(f / "ro.sma", "read-only content");
         fs::permissions(f / "ro.sma", fs::perms(0444));
         return f / "ro.sma";
       },
       kAccessDenied},
#ifdef _WIN32
      {"InvalidName", [](const TempFolder& f) { return f / "a?b.sma"; }, ERROR_INVALID_NAME},
#else
      {"ReadOnlyTargetBehindALink",
       [](const TempFolder& f) {
         // The link itself is no obstacle; the refusal has to come from the file it leads to,
         // while the message names the link, as that is the target given.
         write_bytes(f / "ro.sma", "read-only content");
         fs::permissions(f / "ro.sma", fs::perms(0444));
         fs::create_symlink("ro.sma", f / "link.sma");
         return f / "link.sma";
       },
       EACCES},
      {"LinkLoop",
       [](const TempFolder& f) {
         // A link may be made before its target exists, so the first call succeeds; the second
         // closes the circle a to b to a, which has no file at its end.
         fs::create_symlink("b.sma", f / "a.sma");
         fs::create_symlink("a.sma", f / "b.sma");
         return f / "a.sma";
       },
       ELOOP},
#endif
  };
}

INSTANTIATE_TEST_SUITE_P(Files, FailedSaves, testing::ValuesIn(failed_saves()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
