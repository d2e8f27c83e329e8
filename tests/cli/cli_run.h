#pragma once
// Runs the real quorvane-cli with its output in files, as a shell's
// redirection leaves it, for the tests of the tool end to end.

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "scripttext/files/file_names.h"
#include "tests/files/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace testing_cli {

using scripttext::path_from_utf8;
using testing_files::read_bytes;
using testing_files::TempFolder;
namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;      // without the summary
  std::string summary;  // the last line of standard error: "N recoded, ...", when there is one
};

// Takes the summary off the end of standard error, so that the messages before it can be compared whole.
inline CliRun with_summary_apart(CliRun run) {
  static const std::regex kSummary(
      R"((^|\n)(\d+ (recoded|would be recoded|in form), \d+ [a-z ]+, \d+ failed(, \d+ skipped)?(, \d+ excluded)?)"
      R"((, \d+ ignored by git)?\n)$)");
  std::smatch match;
  if (std::regex_search(run.err, match, kSummary)) {
    run.summary = match[2].str();
    run.err.erase(static_cast<std::size_t>(match.position(2)));
  }
  return run;
}

#ifdef _WIN32

inline HANDLE inheritable(const fs::path& file, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, 0,
                       nullptr);
}

// Runs the tool with its output in files, as a shell's redirection leaves it;
// in `working_folder` when one is given, else in the test's own.
inline CliRun run_cli(const std::vector<std::string>& arguments, const fs::path& working_folder = {}) {
  const TempFolder streams;
  const fs::path program = fs::absolute(path_from_utf8(QUORVANE_CLI));
  std::wstring command = quorvane_cli::quoted_argument(program.native());
  for (const auto& argument : arguments)
    command += L" " + quorvane_cli::quoted_argument(path_from_utf8(argument).native());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = inheritable(streams / "out", GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = inheritable(streams / "err", GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  CliRun run;
  const wchar_t* folder = working_folder.empty() ? nullptr : working_folder.c_str();
  // Under a loaded Wine a start now and then fails before the program runs at
  // all. That is the harness's trouble, not the tool's: start it again, and
  // say why when it never starts.
  DWORD start_error = 0;
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder,
                               &startup, &process) != FALSE;
    if (!started) start_error = ::GetLastError();
  }
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (::GetExitCodeProcess(process.hProcess, &status)) run.status = static_cast<int>(status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) ::CloseHandle(handle);
  run.out = read_bytes(streams / "out");
  run.err = read_bytes(streams / "err");
  if (!started) run.err += "(the test could not start the tool: error " + std::to_string(start_error) + ")\n";
  return with_summary_apart(run);
}

#else

inline std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the tool; `prefix` is shell code put before it (a ulimit, say).
inline CliRun run_cli(const std::vector<std::string>& arguments, const std::string& prefix = "") {
  const TempFolder streams;
  std::string command = prefix + " " + shell_quoted(QUORVANE_CLI);
  for (const auto& argument : arguments) command += " " + shell_quoted(argument);
  command +=
      " >" + shell_quoted((streams / "out").string()) + " 2>" + shell_quoted((streams / "err").string());
  const int raw = std::system(("bash -c " + shell_quoted(command)).c_str());
  CliRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_bytes(streams / "out");
  run.err = read_bytes(streams / "err");
  return with_summary_apart(run);
}

#endif

}  // namespace testing_cli
