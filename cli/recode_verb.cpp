/*
 * Turns a selection of files into one CLI run, and what that run printed into the text and icon of
 * a message box. Before the run, cli_run_for settles the folder and the arguments, which belong
 * together because shortened names resolve only from that folder; command_line then joins the
 * arguments into one string. After it, box_for_cli splits the output into lines, sets the last one
 * aside as the summary and picks which others fit. Nothing is kept between calls, and no system
 * function is called.
 */
#include "cli/recode_verb.h"

#include <algorithm>
#include <array>

namespace quorvane_verb {
namespace {

// The CLI reads each file's encoding itself and names every file it handles.
constexpr std::array<std::wstring_view, 4> kCliOptions = {L"--from", L"auto", L"--verbose", L"--"};

// Case aside for Latin and Cyrillic letters, the names Explorer shows most.
wchar_t folded(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return wchar_t(c - L'A' + L'a');
  if (c >= L'\u0410' && c <= L'\u042F') return wchar_t(c + 0x20);
  // This range lies 0x50 below its small letters, not 0x20: U+0401 becomes U+0451.
  if (c >= L'\u0400' && c <= L'\u040F') return wchar_t(c + 0x50);
  return c;
}

std::wstring folded(std::wstring_view text) {
  std::wstring result(text);
  std::ranges::transform(result, result.begin(), [](wchar_t c) { return folded(c); });
  return result;
}

std::wstring_view folder_of(std::wstring_view file) {
  const auto separator = file.find_last_of(L"\\/");
  // The separator stays, so the folder's length is also where the name starts, and "C:\a.txt"
  // gives the root "C:\" rather than "C:".
  return separator == std::wstring_view::npos ? std::wstring_view() : file.substr(0, separator + 1);
}

// A file in the CLI's own folder, by its name; "-" alone would be standard input.
std::wstring relative_argument(std::wstring_view file, std::size_t folder_length) {
  std::wstring name(file.substr(folder_length));
  return name == L"-" ? L".\\-" : name;
}

std::vector<std::string> lines_of(std::string_view output) {
  std::vector<std::string> lines;
  // A final newline adds no empty line, so the last element is the last line printed; blank lines
  // in between are kept: "a\r\n\nb\n" gives "a", "", "b".
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  return lines;
}

// An error or warning, with the indented lines that follow it.
std::vector<bool> problem_lines(const std::vector<std::string>& lines) {
  std::vector<bool> problem(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool continued = i > 0 && lines[i].starts_with(' ');
    problem[i] = continued ? problem[i - 1]
                           : lines[i].find(": error: ") != std::string::npos ||
                                 lines[i].find(": warning: ") != std::string::npos;
  }
  return problem;
}

// At most kShownLines of the messages, problems first, each kept in its place.
std::vector<bool> shown_lines(const std::vector<std::string>& messages) {
  const std::vector<bool> problem = problem_lines(messages);
  // When all fit, every line starts as shown and the passes change nothing. Of 25 messages with 3
  // problem lines, the first pass takes those 3 and the second the first 17 others, leaving 5
  // hidden.
  std::vector<bool> shown(messages.size(), messages.size() <= kShownLines);
  std::size_t budget = kShownLines;
  for (const bool problems_pass : {true, false}) {
    for (std::size_t i = 0; i < messages.size() && budget > 0; ++i) {
      if (!shown[i] && problem[i] == problems_pass) {
        shown[i] = true;
        --budget;
      }
    }
  }
  return shown;
}

// A status as Windows' own messages give it: an NTSTATUS (a crash) in hex.
std::string status_text(unsigned long status) {
  if (status <= 0xFFFF) return std::to_string(status);
  std::string hex = "0x";
  // Eight digits, highest first: 3221225477 gives 0xC0000005.
  for (int shift = 28; shift >= 0; shift -= 4) hex += "0123456789ABCDEF"[(status >> shift) & 0xF];
  return hex;
}

std::string headline_for(unsigned long exit_status) {
  if (exit_status == 0) return "Готово: файлы в UTF-8 с сигнатурой и переводами строк CR LF.";
  if (exit_status == 1) return "Не все файлы удалось перекодировать.";
  return "quorvane-cli.exe завершился с кодом " + status_text(exit_status) + ".";
}

}  // namespace

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  // The program comes first because a started process counts its own name as argument zero.
  std::wstring line = quoted_argument(program);
  for (const auto& argument : arguments) line += L' ' + quoted_argument(argument);
  return line;
}

CliRun cli_run_for(std::vector<std::wstring> files) {
  // Sorting and removing duplicates must fold alike: unique drops only neighbours, and this order
  // puts equal names side by side.
  std::sort(files.begin(), files.end(),
            [](const std::wstring& a, const std::wstring& b) { return folded(a) < folded(b); });
  files.erase(
      std::unique(files.begin(), files.end(),
                  [](const std::wstring& a, const std::wstring& b) { return folded(a) == folded(b); }),
      files.end());

  CliRun run{{}, {kCliOptions.begin(), kCliOptions.end()}};
  const std::wstring_view folder = files.empty() ? std::wstring_view() : folder_of(files.front());
  // Folding keeps the length, so folder.size() cuts every name correctly even where the folder's
  // case differs.
  const bool one_folder = !folder.empty() && std::ranges::all_of(files, [&](const std::wstring& file) {
    return folded(folder_of(file)) == folded(folder);
  });
  if (one_folder) run.folder = folder;
  for (const auto& file : files) {
    run.arguments.push_back(one_folder ? relative_argument(file, folder.size()) : file);
  }
  return run;
}

Box box_for_cli(std::string_view output, unsigned long exit_status) {
  std::vector<std::string> messages = lines_of(output);
  // Copied before pop_back destroys it; the summary is outside the limit on shown lines.
  const std::string summary = messages.empty() ? "(quorvane-cli.exe ничего не сообщил)" : messages.back();
  if (!messages.empty()) messages.pop_back();

  std::string text = headline_for(exit_status) + "\n\n";
  const std::vector<bool> shown = shown_lines(messages);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (shown[i]) text += messages[i] + "\n";
  }
  if (const auto hidden = std::ranges::count(shown, false); hidden > 0) {
    text += "… и ещё строк: " + std::to_string(hidden) + "\n";
  }
  text += summary;
  return {text, exit_status == 0 ? BoxIcon::information : BoxIcon::error};
}

Box box_for_start_failure(std::string_view program, std::string_view reason) {
  return {"Не удалось запустить " + std::string(program) + ":\n" + std::string(reason), BoxIcon::error};
}

}  // namespace quorvane_verb
