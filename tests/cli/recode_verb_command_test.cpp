// Explorer's verb program without the system: the command line it gives the
// CLI, and the message box it makes of what the CLI printed. On Windows the
// command lines are also split back by the system.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/recode_verb.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace {

using quorvane_verb::BoxIcon;

// The arguments expected before the names in every run. After "--" a name such as "-a.sma" can
// stand as it is, while a lone "-" would still mean standard input and is expected as ".\-".
std::vector<std::wstring> with_options(std::vector<std::wstring> names) {
  std::vector<std::wstring> arguments = {L"--from", L"auto", L"--verbose", L"--"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  return arguments;
}

TEST(RecodeVerbCommandLine, QuotesEachArgumentSoThatItIsReadBackAsItWas) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case table[] = {
      {L"plain.sma", L"plain.sma"},
      {L"", L"\"\""},
      {L"C:\\My Scripts\\a b.sma", L"\"C:\\My Scripts\\a b.sma\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      // Backslashes double only where a quote follows, the closing one included.
      {L"C:\\scripts\\", L"C:\\scripts\\"},
      {L"C:\\my scripts\\", L"\"C:\\my scripts\\\\\""},
      {L"a\\\\ b\\\\", L"\"a\\\\ b\\\\\\\\\""},
      {L"a\\\"b c", L"\"a\\\\\\\"b c\""},
      {L"\\\\server\\share\\плагин.sma", L"\\\\server\\share\\плагин.sma"},
  };
  std::vector<std::wstring> arguments;
  for (const Case& c : table) {
    EXPECT_EQ(quorvane_verb::quoted_argument(c.argument), c.quoted);
    arguments.push_back(c.argument);
  }
  const std::wstring line = quorvane_verb::command_line(L"C:\\Program Files\\Q\\quorvane-cli.exe", arguments);
  // The program's path is quoted by the same rule, and the empty argument keeps its place as a
  // pair of quotes instead of vanishing between two spaces.
  EXPECT_TRUE(line.starts_with(L"\"C:\\Program Files\\Q\\quorvane-cli.exe\" plain.sma \"\" "));
#ifdef _WIN32
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  // The count is asserted before the loop uses it as an index into arguments. The one more is the
  // program's own path, which is why split[i] pairs with arguments[i - 1].
  ASSERT_EQ(count, int(arguments.size()) + 1);
  EXPECT_EQ(std::wstring(split[0]), L"C:\\Program Files\\Q\\quorvane-cli.exe");
  for (int i = 1; i < count; ++i) EXPECT_EQ(std::wstring(split[i]), arguments[std::size_t(i - 1)]);
  // The system returns the pointers and their strings as one block, so a single LocalFree releases
  // them all.
  LocalFree(split);
#endif
}

TEST(RecodeVerbCommandLine, NamesTheFilesOnceInNameOrderFromTheirFolder) {
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    std::wstring folder;
    std::vector<std::wstring> names;
  };
  // Files of one folder are given by bare name with that folder, its last backslash kept. When the
  // folders differ, a subfolder included, the folder is empty and the paths stay whole. Of two
  // spellings of one file the first is kept. In the first case ё comes after Я, as the lower-case
  // codes U+0451 and U+044F do.
  const Case table[] = {
      {"one folder, case aside in Latin and Cyrillic",
       {L"C:\\s\\b.sma", L"C:\\s\\Я.sma", L"C:\\s\\a.inc", L"C:\\s\\C.sma", L"C:\\s\\ё.sma", L"C:\\s\\а.sma"},
       L"C:\\s\\",
       {L"a.inc", L"b.sma", L"C.sma", L"а.sma", L"Я.sma", L"ё.sma"}},
      {"the same file twice", {L"C:\\s\\a.sma", L"C:\\S\\A.SMA"}, L"C:\\s\\", {L"a.sma"}},
      {"folders differ", {L"D:\\y\\b.sma", L"C:\\x\\a.sma"}, L"", {L"C:\\x\\a.sma", L"D:\\y\\b.sma"}},
      {"a subfolder differs",
       {L"C:\\x\\a.sma", L"C:\\x\\in\\b.sma"},
       L"",
       {L"C:\\x\\a.sma", L"C:\\x\\in\\b.sma"}},
      {"a name that would be standard input",
       {L"C:\\x\\-", L"C:\\x\\-a.sma"},
       L"C:\\x\\",
       {L".\\-", L"-a.sma"}},
      {"the root of a drive", {L"C:\\a.sma"}, L"C:\\", {L"a.sma"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    const quorvane_verb::CliRun run = quorvane_verb::cli_run_for(c.files);
    EXPECT_EQ(run.folder, c.folder);
    EXPECT_EQ(run.arguments, with_options(c.names));
  }
}

TEST(RecodeVerbBox, HeadsTheCliLinesWithItsOutcome) {
  struct Case {
    std::string output;
    unsigned long status;
    std::string text;
    BoxIcon icon;
  };
  // Statuses 0 and 1 have headings of their own; others are named by number, 2 in decimal and
  // 3221225477 as 0xC0000005. CR LF becomes LF, the last line break is dropped, and empty output
  // is replaced by a note that the CLI said nothing.
  const Case table[] = {
      {"a.sma: recoded from windows-1251 (CRLF 0, LF 2, CR 0)\r\n1 recoded, 0 already in form, 0 failed\r\n",
       0,
       "Готово: файлы в UTF-8 с сигнатурой и переводами строк CR LF.\n\n"
       "a.sma: recoded from windows-1251 (CRLF 0, LF 2, CR 0)\n1 recoded, 0 already in form, 0 failed",
       BoxIcon::information},
      {"b.sma: error: x\n0 recoded, 0 already in form, 1 failed\n", 1,
       "Не все файлы удалось перекодировать.\n\nb.sma: error: x\n0 recoded, 0 already in form, 1 failed",
       BoxIcon::error},
      {"", 3221225477UL,
       "quorvane-cli.exe завершился с кодом 0xC0000005.\n\n(quorvane-cli.exe ничего не сообщил)",
       BoxIcon::error},
      {"quorvane-cli: unknown option\n", 2,
       "quorvane-cli.exe завершился с кодом 2.\n\nquorvane-cli: unknown option", BoxIcon::error},
  };
  for (const Case& c : table) {
    const quorvane_verb::Box box = quorvane_verb::box_for_cli(c.output, c.status);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.icon, c.icon);
  }
}

// Many files: every error with its indented lines stays, then as many other
// lines as fit, each in its place, then what was left out, then the summary.
TEST(RecodeVerbBox, KeepsTheErrorsOfManyFilesAndTheSummary) {
  const auto recoded_line = [](int i) {
    std::string line = "f";
    line += std::to_string(i);
    line += ".sma: recoded (CRLF 0, LF 1, CR 0)\n";
    return line;
  };
  std::string output;
  for (int i = 0; i < 40; ++i) {
    output += recoded_line(i);
    // The two indented lines belong to the error above them and must stay with it. The warning at
    // 30 is kept as well, so the problems take four lines.
    if (i == 5) output += "f5.sma:1:2: error: not sure\n  windows-1251: a\n  KOI8-R: b\n";
    if (i == 30) output += "f30.sma: warning: read as UTF-8\n";
  }
  output += "39 recoded, 0 already in form, 1 failed\n";
  const std::string text = quorvane_verb::box_for_cli(output, 1).text;

  std::string expected = "Не все файлы удалось перекодировать.\n\n";
  // 20 lines: the 4 of the problems, and the first 16 others.
  for (int i = 0; i < 16; ++i) {
    // The error follows f5, as in the output. The warning's own file, f30, is past the 16 that
    // fit, so the warning comes right after f15.
    expected += recoded_line(i);
    if (i == 5) expected += "f5.sma:1:2: error: not sure\n  windows-1251: a\n  KOI8-R: b\n";
  }
  expected += "f30.sma: warning: read as UTF-8\n";
  expected += "… и ещё строк: 24\n39 recoded, 0 already in form, 1 failed";
  EXPECT_EQ(text, expected);
}

// The path and the system's reason are put in as given, parted by one line break, where the boxes
// for the CLI's output leave an empty line after the heading.
TEST(RecodeVerbBox, SaysWhenTheCliCannotStart) {
  const auto box = quorvane_verb::box_for_start_failure("C:\\Q\\quorvane-cli.exe", "File not found.");
  EXPECT_EQ(box.text, "Не удалось запустить C:\\Q\\quorvane-cli.exe:\nFile not found.");
  EXPECT_EQ(box.icon, BoxIcon::error);
}

}  // namespace
