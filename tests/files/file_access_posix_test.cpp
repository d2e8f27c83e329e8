// File access on POSIX systems: the English system texts, permission bits,
// symbolic links, descriptors, writes that fail part of the way, and reads of
// what is not a regular file, of files that change while read, and of files
// too large to hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/script/script_file.h"
#include "tests/files/posix_system.h"
#include "tests/files/system_errors.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace scripttext;
using testing_files::permission_bits;
using testing_files::read_bytes;
using testing_files::SmallTmpfs;
using testing_files::TempFolder;
using testing_files::write_bytes;
namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

void replace_file(const fs::path& target, std::string_view bytes) {
  ReplacementFile file(target);
  file.write(bytes);
  file.commit();
}

TEST(ErrorTexts, FullPathIsExpandedAgainstTheCurrentFolderLexically) {
  const fs::path here = fs::current_path();
  EXPECT_EQ(full_path_for_message("a/../b/./x.sma"), (here / "b/x.sma").string());
  EXPECT_EQ(full_path_for_message("/no/such/../x.sma"), "/no/x.sma");
  // Folders as the Windows function gives them: no slash added, none taken away.
  EXPECT_EQ(full_path_for_message("."), here.string());
  EXPECT_EQ(full_path_for_message("/a/b/.."), "/a");
  EXPECT_EQ(full_path_for_message("/a/b/"), "/a/b/");
  EXPECT_EQ(full_path_for_message("/"), "/");
  EXPECT_EQ(EFOpenError("x.sma", ENOENT).Message(),
            "Cannot open file " + quoted(here / "x.sma") + ". No such file or directory");
  EXPECT_EQ(EFCreateError("/x/y.sma", EACCES).Message(),
            "Cannot create file \"/x/y.sma\". Permission denied");
  EXPECT_EQ(EFOpenError("/x", EISDIR).Message(), "Cannot open file \"/x\". Is a directory");
}

TEST(Replacing, PermissionBitsAreKeptAndNewFilesFollowTheUmask) {
  TempFolder folder;
  write_bytes(folder / "kept.sma", "old");
  fs::permissions(folder / "kept.sma", fs::perms(0640));
  replace_file(folder / "kept.sma", "new");
  EXPECT_EQ(permission_bits(folder / "kept.sma"), 0640u);

  const mode_t previous = ::umask(027);
  replace_file(folder / "fresh.sma", "new");
  ::umask(previous);
  EXPECT_EQ(permission_bits(folder / "fresh.sma"), 0640u);
}

TEST(Replacing, SymbolicLinksAreWrittenThrough) {
  TempFolder folder;
  fs::create_directory(folder / "sub");
  write_bytes(folder / "real.sma", "old");
  // A chain: an absolute link to a link that is relative to its own folder.
  fs::create_symlink("../real.sma", folder / "sub" / "relative.sma");
  fs::create_symlink(folder / "sub" / "relative.sma", folder / "absolute.sma");
  fs::create_symlink("created.sma", folder / "dangling.sma");

  replace_file(folder / "absolute.sma", "new");
  replace_file(folder / "dangling.sma", "made");

  EXPECT_EQ(read_bytes(folder / "real.sma"), "new");
  EXPECT_TRUE(fs::is_symlink(folder / "absolute.sma"));
  EXPECT_TRUE(fs::is_symlink(folder / "sub" / "relative.sma"));
  EXPECT_EQ(read_bytes(folder / "created.sma"), "made");
  EXPECT_TRUE(fs::is_symlink(folder / "dangling.sma"));
  EXPECT_EQ(folder.entries(),
            (std::set<std::string>{"absolute.sma", "created.sma", "dangling.sma", "real.sma", "sub"}));
}

TEST(Replacing, NonRegularTargetsAreWrittenInPlace) {
  replace_file("/dev/null", "gone");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  replace_file("/proc/self/fd/" + std::to_string(ends[1]), "through a pipe");
  ::close(ends[1]);
  char buffer[64] = {};
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 14);
  ::close(ends[0]);
  EXPECT_STREQ(buffer, "through a pipe");
}

TEST(Replacing, OnlyDescriptorAliasesOfRegularFilesAreWrittenInPlace) {
  TempFolder folder;
  // As a shell's ">>" leaves standard output: what is there stays.
  write_bytes(folder / "log.sma", "earlier ");
  const int fd = ::open((folder / "log.sma").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  replace_file("/dev/fd/" + std::to_string(fd), "later");
  ::close(fd);
  EXPECT_EQ(read_bytes(folder / "log.sma"), "earlier later");

  // An ordinary file system under /dev is no alias.
  if (::access("/dev/shm", W_OK) == 0) {
    const fs::path shared = "/dev/shm/quorvane-test-" + std::to_string(::getpid()) + ".sma";
    write_bytes(shared, "old content");
    replace_file(shared, "new");
    EXPECT_EQ(read_bytes(shared), "new");
    fs::remove(shared);
  }
}

// A write that fails part of the way: a full disk or a file-size limit.
void expect_write_error_keeps_target(const TempFolder& folder, const fs::path& target, int error_code) {
  const std::string big(1 << 20, 'x');
  try {
    replace_file(target, big);
    FAIL() << "no error";
  } catch (const EWriteError& error) {
    EXPECT_EQ(error.what(), testing_files::write_error(target, error_code));
    EXPECT_EQ(error.code(), std::error_code(error_code, std::system_category()));
  }
  EXPECT_EQ(read_bytes(target), "old content");
  EXPECT_EQ(folder.entries(), std::set<std::string>{target.filename().string()});
}

TEST(FailedWrites, FullDiskKeepsTheOldTarget) {
  TempFolder folder;
  const SmallTmpfs disk(folder.path());
  if (!disk.available()) GTEST_SKIP() << disk.why_not();
  write_bytes(folder / "a.sma", "old content");
  expect_write_error_keeps_target(folder, folder / "a.sma", ENOSPC);
}

TEST(FailedWrites, FileSizeLimitKeepsTheOldTarget) {
  TempFolder folder;
  write_bytes(folder / "a.sma", "old content");
  // The limit is set in a child, so that it binds nothing else in this process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t{64} * 1024, rlim_t{64} * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    expect_write_error_keeps_target(folder, folder / "a.sma", EFBIG);
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
  EXPECT_EQ(read_bytes(folder / "a.sma"), "old content");
  EXPECT_EQ(folder.entries(), std::set<std::string>{"a.sma"});
}

// Reading in a child process, watched: a read that waits forever or fills
// memory fails its test instead of holding up or taking down the others.
struct Watch {
  unsigned seconds = 10;
  // Memory the child may add to what it has; 0 for no limit.
  std::size_t memory_headroom = 0;
};

std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What `action` raised in the child: the error's message, "no error", or how the child died.
std::string outcome_in_child(const std::function<void()>& action, Watch watch = {}) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (watch.memory_headroom > 0) {
      const rlim_t most = address_space_in_use() + watch.memory_headroom;
      const rlimit limit{most, most};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::alarm(watch.seconds);
    std::string outcome = "no error";
    try {
      action();
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    if (::write(ends[1], outcome.data(), outcome.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string outcome;
  char piece[512];
  for (ssize_t got; (got = ::read(ends[0], piece, sizeof piece)) > 0;)
    outcome.append(piece, std::size_t(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "still reading after the time limit";
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  return outcome;
}

std::string open_error(const fs::path& file, int code) {
  return EFOpenError(file, code).Message();
}

std::string capacity_error() {
  return EInvalidOperation().what();
}

TEST(Reading, OnlyRegularFilesAreReadWholeAndNothingWaits) {
  TempFolder folder;
  const fs::path lonely = folder / "no-writer.fifo";
  ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
  for (const fs::path& file : {lonely, fs::path("/dev/null"), fs::path("/dev/zero")}) {
    EXPECT_EQ(outcome_in_child([&] { (void)read_whole_file(file); }), open_error(file, ENOTSUP));
  }
}

// The command line reads FIFOs to their end, as it reads files; devices it refuses.
TEST(Reading, PiecesComeFromFilesAndFifosButNotFromDevices) {
  TempFolder folder;
  const fs::path fifo = folder / "later.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_bytes(fifo, "sent through a FIFO");
  });
  std::string read;
  {
    FileReader reader(fifo);
    char buffer[4];
    while (std::size_t got = reader.read(buffer, sizeof buffer)) read.append(buffer, got);
  }
  writer.join();
  EXPECT_EQ(read, "sent through a FIFO");

  for (const fs::path& device : {fs::path("/dev/zero"), fs::path("/dev/null")}) {
    EXPECT_EQ(outcome_in_child([&] { FileReader reader(device); }), open_error(device, ENOTSUP));
  }
}

// Sets the hook for one test and removes it again.
class ReadSizeHookScope {
 public:
  explicit ReadSizeHookScope(ReadSizeHook hook) { set_read_size_hook(std::move(hook)); }
  ReadSizeHookScope(const ReadSizeHookScope&) = delete;
  ReadSizeHookScope& operator=(const ReadSizeHookScope&) = delete;
  ~ReadSizeHookScope() { set_read_size_hook({}); }
};

std::string numbered_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// Another program writes the file between the moment its size is learnt and the read.
TEST(Reading, AFileThatChangesWhileReadIsReadAsItEnds) {
  const struct {
    const char* what;
    std::size_t before;
    std::size_t after;
  } cases[] = {
      {"one byte more", 1000, 1001},
      {"many times the size", 1000, 300000},
      {"an empty file filled", 0, 70000},
      {"a shorter file", 1000, 10},
  };
  TempFolder folder;
  const fs::path file = folder / "changing.sma";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(file, numbered_bytes(c.before));
    const ReadSizeHookScope hook([&](const fs::path& name) {
      EXPECT_EQ(name, file);
      write_bytes(file, numbered_bytes(c.after));
    });
    const FileBytes read = read_whole_file(file);
    EXPECT_EQ(read.view().size(), c.after);
    EXPECT_TRUE(read.view() == numbered_bytes(c.after));
  }
}

// A sparse file: as large as asked, without taking room on the disk.
bool make_sparse(const fs::path& file, off_t size) {
  write_bytes(file, "");
  return ::truncate(file.c_str(), size) == 0;
}

TEST(Reading, AFileTooLargeToHoldRaisesTheCapacityError) {
  TempFolder folder;
  const fs::path terabyte = folder / "terabyte.sma";
  ASSERT_TRUE(make_sparse(terabyte, off_t{1} << 40)) << std::strerror(errno);
  const std::size_t editor_limit = max_script_bytes(INT_MAX - 1);
  EXPECT_EQ(outcome_in_child([&] { (void)read_whole_file(terabyte, editor_limit); }), capacity_error());

  const fs::path growing = folder / "growing.sma";
  write_bytes(growing, numbered_bytes(10));
  {
    const ReadSizeHookScope hook([&](const fs::path&) { write_bytes(growing, numbered_bytes(1000)); });
    EXPECT_EQ(outcome_in_child([&] { (void)read_whole_file(growing, 100); }), capacity_error());
  }

  // Larger than any memory: tmpfs takes sizes that disk file systems refuse.
  const fs::path huge = "/dev/shm/quorvane-test-" + std::to_string(::getpid()) + ".sma";
  if (!make_sparse(huge, off_t{1} << 62)) {
    fs::remove(huge);
    GTEST_SKIP() << "no file of 2^62 bytes on /dev/shm: " << std::strerror(errno);
  }
  EXPECT_EQ(outcome_in_child([&] { (void)read_whole_file(huge); }), capacity_error());
  EXPECT_EQ(outcome_in_child([&] { (void)LoadFromFile(huge, TUTF8Encoding::UTF8()); }), capacity_error());
  fs::remove(huge);
}

// Reading and decoding under an address-space limit that the buffers cannot fit in.
TEST(Reading, RunningOutOfMemoryRaisesTheCapacityError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process where an allocation fails instead of raising "
                  "std::bad_alloc";
#endif
  TempFolder folder;
  const Watch tight{.seconds = 30, .memory_headroom = std::size_t{256} << 20};
  // NUL bytes are well-formed UTF-8: a file of them decodes to as many units.
  const fs::path to_read = folder / "gigabyte.sma";
  ASSERT_TRUE(make_sparse(to_read, off_t{1} << 30));
  EXPECT_EQ(outcome_in_child([&] { (void)read_whole_file(to_read); }, tight), capacity_error());

  const fs::path to_decode = folder / "decoded.sma";
  ASSERT_TRUE(make_sparse(to_decode, off_t{128} << 20));
  EXPECT_EQ(outcome_in_child([&] { (void)LoadFromFile(to_decode, TUTF8Encoding::UTF8()); }, tight),
            capacity_error());
}

}  // namespace
