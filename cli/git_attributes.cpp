#include "cli/git_attributes.h"

#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scripttext/posix_retry.h"
#endif

namespace quorvane_cli {
namespace {

// The value of `attribute` in lines of the form "path: attribute: value".
[[nodiscard]] std::string_view attribute_value(std::string_view output, std::string_view attribute) {
  const std::string key = ": " + std::string(attribute) + ": ";
  std::string_view value;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    // The path may hold ": " itself, so the key is looked for from the end.
    if (const std::size_t at = line.rfind(key); at != std::string_view::npos) {
      const std::string_view found = line.substr(at + key.size());
      if (found.find(": ") == std::string_view::npos) value = found;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return value;
}

}  // namespace

bool attributes_check_out_lf(std::string_view check_attr_output) {
  const std::string_view text = attribute_value(check_attr_output, "text");
  const std::string_view eol = attribute_value(check_attr_output, "eol");
  return (text == "set" || text == "auto") && eol != "crlf";
}

#ifdef _WIN32

// Windows users mostly have core.autocrlf, which checks text out with CR LF.
bool git_checks_out_lf(const std::filesystem::path&) {
  return false;
}

#else

namespace {

// Runs `arguments` (found on PATH, no shell) and gives what it wrote to
// standard output, or nothing when it did not run or failed.
[[nodiscard]] std::string output_of(const std::vector<std::string>& arguments) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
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
  if (spawned != 0) return {};
  int status = 0;
  if (scripttext::retrying([&] { return ::waitpid(child, &status, 0); }) < 0) return {};
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

}  // namespace

bool git_checks_out_lf(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return false;
  // No repository setting may start a program of its own for a question this small.
  return attributes_check_out_lf(
      output_of({"git", "-c", "core.fsmonitor=false", "-C", absolute.parent_path().string(), "check-attr",
                 "text", "eol", "--", absolute.filename().string()}));
}

#endif

}  // namespace quorvane_cli
