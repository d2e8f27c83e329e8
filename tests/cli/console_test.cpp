// Standard input read whole, against a limit that the test makes small (the
// argument of read_standard_input): what is held, and what is refused.

#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>

#include "scripttext/errors.h"
#include "tests/files/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>
#endif

namespace {

using namespace testing_files;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr const char* kTooLarge = "standard input is larger than 1 MiB";

#ifdef _WIN32
// Standard input taken from `file` for as long as this lives.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(const fs::path& file)
      : saved_(::GetStdHandle(STD_INPUT_HANDLE)),
        file_(
            ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
    ::SetStdHandle(STD_INPUT_HANDLE, file_);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;
  ~StandardInputFrom() {
    ::SetStdHandle(STD_INPUT_HANDLE, saved_);
    ::CloseHandle(file_);
  }

 private:
  HANDLE saved_;
  HANDLE file_;
};
#else
// Standard input taken from the descriptor `input` (which it closes) for as long as this lives.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int input) : saved_(::dup(0)) {
    ::dup2(input, 0);
    ::close(input);
    std::clearerr(stdin);
  }
  explicit StandardInputFrom(const fs::path& file) : StandardInputFrom(::open(file.c_str(), O_RDONLY)) {}
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;
  ~StandardInputFrom() {
    ::dup2(saved_, 0);
    ::close(saved_);
    std::clearerr(stdin);
  }

 private:
  int saved_;
};
#endif

// The message of what reading raised; empty when it returned the bytes.
[[nodiscard]] std::string read_whole(std::string& bytes) {
  try {
    bytes = quorvane_cli::read_standard_input(1);
  } catch (const scripttext::Exception& error) {
    return error.what();
  }
  return {};
}

TEST(StandardInput, IsHeldUpToTheLimitAndRefusedPastIt) {
  struct Case {
    std::size_t size;
    std::string error;
  };
  const Case cases[] = {{0, ""}, {kMiB - 1, ""}, {kMiB, ""}, {kMiB + 1, kTooLarge}, {5 * kMiB, kTooLarge}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content(c.size, 'x');
    if (!content.empty()) content.back() = 'y';  // the last byte too is kept
    write_bytes(folder / "in", content);
    std::string bytes;
    const StandardInputFrom input(folder / "in");
    EXPECT_EQ(read_whole(bytes), c.error);
    if (c.error.empty()) EXPECT_EQ(bytes, content);
  }
}

#ifndef _WIN32
// As `cat /dev/zero | quorvane-cli -`: reading stops past the limit, and the
// writer learns that nobody reads any more.
TEST(StandardInput, AnEndlessPipeIsRefusedOncePastTheLimit) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([out = pipe_ends[1]] {
    const std::string zeros(1 << 16, '\0');
    while (::write(out, zeros.data(), zeros.size()) > 0) {
    }
    ::close(out);
  });
  std::string bytes;
  std::string error;
  {
    const StandardInputFrom input(pipe_ends[0]);
    error = read_whole(bytes);
  }
  writer.join();
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(error, kTooLarge);
}
#endif

}  // namespace
