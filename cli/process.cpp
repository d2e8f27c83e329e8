/*
 * Starts a child process with its standard output on a pipe, gathers that output in memory, and
 * gives it back only if the child exits with 0. The Windows and POSIX halves each define the same
 * function and keep the same order of steps. The parent closes its own write end before reading,
 * or the read would never come to an end. It reads to the end before it waits, since a child
 * blocked on a full pipe would never exit.
 */
#include "cli/process.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "cli/command_line.h"
#include "scripttext/files/file_names.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scripttext/files/posix_retry.h"
#endif

namespace quorvane_cli {

#ifdef _WIN32

namespace {

// A handle closed when it goes out of scope.
struct OwnedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { close(); }
  // May be called before the destructor runs: the handle is reset here, so the second call does
  // nothing. Both null and INVALID_HANDLE_VALUE count as no handle, as Windows calls use one or
  // the other for failure.
  void close() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  [[nodiscard]] bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// The program's full name, looked for in the absolute folders of PATH alone: CreateProcessW
// would look in the current folder first, where a tree being walked could hold a git.exe.
[[nodiscard]] std::optional<std::filesystem::path> found_on_path(const std::string& program) {
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring folders(size, L'\0');
  // The first call counts the terminating null and this one does not, so the resize drops it: a
  // PATH of 10 characters gives 11, then 10.
  folders.resize(::GetEnvironmentVariableW(L"PATH", folders.data(), size));
  const std::filesystem::path name = scripttext::path_from_utf8(program + ".exe");
  for (std::wstring_view rest = folders; !rest.empty();) {
    // Without a further semicolon `find` gives npos, and the minimum makes the rest the last
    // folder. For `C:\a;C:\b`, 4 characters are taken and 5 removed, then 4 and 4, which ends the
    // loop.
    const std::size_t end = std::min(rest.find(L';'), rest.size());
    std::wstring_view folder = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // The length is checked because a lone quote is both front and back.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    // An empty entry leaves just the program's name, which is not absolute and so is passed over.
    // With `error` given, a folder that cannot be looked into does not throw.
    if (candidate.is_absolute() && std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

[[nodiscard]] HANDLE inheritable_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

std::optional<std::string> program_output(const std::vector<std::string>& arguments) {
  const auto program = found_on_path(arguments.at(0));
  if (!program) return std::nullopt;
  std::wstring command_line;
  for (const std::string& argument : arguments) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quoted_argument(scripttext::path_from_utf8(argument).native());
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle read_end;
  OwnedHandle write_end;
  // Both ends are created inheritable; the read end is taken back so that the child gets the write
  // end alone.
  if (!::CreatePipe(&read_end.handle, &write_end.handle, &inherit, 0) ||
      !::SetHandleInformation(read_end.handle, HANDLE_FLAG_INHERIT, 0))
    return std::nullopt;
  const OwnedHandle input(inheritable_null_device(GENERIC_READ));
  const OwnedHandle errors(inheritable_null_device(GENERIC_WRITE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.handle;
  startup.hStdOutput = write_end.handle;
  startup.hStdError = errors.handle;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process))
    return std::nullopt;
  const OwnedHandle child(process.hProcess);
  const OwnedHandle thread(process.hThread);
  write_end.close();  // so that the pipe ends when the program ends
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end.handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
    output.append(buffer, got);
  DWORD status = 1;
  if (::WaitForSingleObject(child.handle, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(child.handle, &status) || status != 0)
    return std::nullopt;
  return output;
}

#else

std::optional<std::string> program_output(const std::vector<std::string>& arguments) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not carry O_CLOEXEC, so it stays open in the program while both
  // original ends close.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // Gives an error number, not -1, so 0 alone means that the child started.
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while (spawned == 0 &&
         (got = scripttext::retrying([&] { return ::read(pipe_ends[0], buffer, sizeof buffer); })) > 0)
    output.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (scripttext::retrying([&] { return ::waitpid(child, &status, 0); }) < 0) return std::nullopt;
  // A child ended by a signal has no exit status to read, so that is ruled out first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

#endif

}  // namespace quorvane_cli
