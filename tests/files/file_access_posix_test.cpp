// File access on POSIX systems: the English system texts, permission bits,
// symbolic links, descriptors, and writes that fail part of the way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "scripttext/errors.h"
#include "scripttext/file_access.h"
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

}  // namespace
