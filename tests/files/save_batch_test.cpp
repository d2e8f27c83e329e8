// Saves committed together: each succeeds or fails on its own, a batch never
// committed changes nothing, and on POSIX every target keeps what its own save
// would keep and a signal leaves no temporary file behind.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "tests/files/temp_folder.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "tests/files/posix_system.h"
#endif

namespace {

using namespace scripttext;
using namespace testing_files;
namespace fs = std::filesystem;

// The bytes are written but nothing is committed here: the save comes back by value, still
// pending, and the caller either hands it to a batch or lets it go.
ReplacementFile written(const fs::path& target, std::string_view bytes) {
  ReplacementFile save(target);
  save.write(bytes);
  return save;
}

// The message of a batch's error for one save, or "" for none.
std::string message_of(const std::exception_ptr& error) {
  if (!error) return "";
  // An exception_ptr can only be looked into by throwing it again. Something that is not a
  // std::exception would pass through this function to the caller.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& raised) {
    return raised.what();
  }
}

// The marker may stand anywhere in a name, so no target in these tests may contain it.
bool has_temporary_file(const std::set<std::string>& names) {
  for (const auto& name : names) {
    if (name.find(".qv-") != std::string::npos) return true;
  }
  return false;
}

// Two folders, each with a new target and an existing one.
struct TwoFolders {
  // Members are initialized in this order: `first` and `second` are built from `root`, and
  // `targets` from both, so reordering them would read paths that do not exist yet.
  TempFolder root;
  fs::path first = root / "first";
  fs::path second = root / "second";
  // Even indexes are new targets and odd ones exist already; tests pick targets by index, so the
  // order counts.
  std::vector<fs::path> targets{first / "new.sma", first / "old.sma", second / "new.inc", second / "old.inc"};

  TwoFolders() {
    fs::create_directory(first);
    fs::create_directory(second);
    write_bytes(first / "old.sma", "old first");
    write_bytes(second / "old.inc", "old second");
  }
  // Names from both folders land in one set without their folder, so the same name in both would
  // count once; the names here all differ. Being sorted, two results compare equal whatever order
  // the directories are read in.
  [[nodiscard]] std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& folder : {first, second}) {
      for (const auto& entry : fs::directory_iterator(folder))
        names.insert(utf8_name(entry.path().filename()));
    }
    return names;
  }
};

TEST(SaveBatch, CommitsEachSaveAndFailsOnlyTheOneThatCannotBeCommitted) {
  TwoFolders folders;
  const fs::path failing = folders.first / "becomes-a-folder.sma";
  write_bytes(failing, "old failing");
  SaveBatch batch;
  for (const auto& target : folders.targets)
    batch.add(written(target, "new " + utf8_name(target.filename())));
  // Added last, so its error is expected at index 4, after the four good targets.
  batch.add(written(failing, "never"));
  // A folder takes the target's place after its bytes were written.
  fs::remove(failing);
  fs::create_directory(failing);
  // Content inside the folder shows later that the failed commit left the folder alone.
  write_bytes(failing / "inside", "kept");
  ASSERT_EQ(batch.size(), 5U);

  const auto errors = batch.commit();

  // One entry for each save, in the order of adding, with a null pointer where the save succeeded.
  ASSERT_EQ(errors.size(), 5U);
  for (std::size_t i = 0; i < folders.targets.size(); ++i) {
    EXPECT_EQ(message_of(errors[i]), "") << folders.targets[i];
    // Each target has bytes of its own, such as "new old.sma", so contents swapped between targets
    // would show.
    EXPECT_EQ(read_bytes(folders.targets[i]), "new " + utf8_name(folders.targets[i].filename()));
  }
  EXPECT_TRUE(errors[4]);
  EXPECT_NE(message_of(errors[4]).find(utf8_name(failing)), std::string::npos) << message_of(errors[4]);
  EXPECT_EQ(read_bytes(failing / "inside"), "kept");
  // Committing empties the batch even when a save failed, so a second commit has nothing to
  // report.
  EXPECT_EQ(batch.size(), 0U);
  EXPECT_FALSE(has_temporary_file(folders.entries()));
  EXPECT_TRUE(batch.commit().empty());
}

TEST(SaveBatch, NeverCommittedLeavesEveryTargetAsItWas) {
  // Keeps temporary files visible in the folder during this test; the check inside the block looks
  // for them by name.
  const NamedTemporaryFiles named;
  TwoFolders folders;
  const auto before = folders.entries();
  {
    // The block ends the batch's life uncommitted before the folders are compared.
    SaveBatch batch;
    for (const auto& target : folders.targets) batch.add(written(target, "new"));
    // Without this check the test could pass with no temporary file ever made.
    ASSERT_TRUE(has_temporary_file(folders.entries()));
  }
  EXPECT_EQ(folders.entries(), before);
  EXPECT_EQ(read_bytes(folders.first / "old.sma"), "old first");
  EXPECT_EQ(read_bytes(folders.second / "old.inc"), "old second");
}

TEST(SaveBatch, AFullBatchRefusesOneMoreAndCommitsWhatItHolds) {
  TempFolder folder;
  SaveBatch batch;
  for (std::size_t i = 0; i < SaveBatch::kMaxSaves; ++i) {
    batch.add(written(folder / (std::to_string(i) + ".sma"), std::to_string(i)));
  }
  // The extra save is created and written before `add` refuses it, so it has a temporary file of
  // its own to give up; the count of entries at the end shows that none stays.
  EXPECT_THROW(batch.add(written(folder / "one-more.sma", "refused")), EInvalidOperation);
  EXPECT_FALSE(fs::exists(folder / "one-more.sma"));

  const auto errors = batch.commit();

  ASSERT_EQ(errors.size(), SaveBatch::kMaxSaves);
  for (std::size_t i = 0; i < SaveBatch::kMaxSaves; ++i) {
    EXPECT_EQ(message_of(errors[i]), "") << i;
    EXPECT_EQ(read_bytes(folder / (std::to_string(i) + ".sma")), std::to_string(i));
  }
  EXPECT_EQ(folder.entries().size(), SaveBatch::kMaxSaves);
}

#ifndef _WIN32

// Does not follow a symbolic link. A failure is recorded but does not stop the test, and the
// result is then all zeros.
struct stat stat_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file << ": " << std::strerror(errno);
  return info;
}

// Root gives existing targets another owner, mode and an attribute; a second
// link makes one target be written in place, keeping its inode.
TEST(SaveBatchPosix, EveryTargetKeepsWhatItsOwnSaveWouldKeep) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root, to give files another owner";
  TwoFolders folders;
  const fs::path linked = folders.second / "linked.sma";
  const fs::path other_name = folders.first / "other-name.sma";
  write_bytes(linked, "old linked");
  fs::create_hard_link(linked, other_name);
  for (const auto& file : {folders.first / "old.sma", folders.second / "old.inc"}) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // A file system without user attributes is accepted: `attribute_of` then gives "" both before
    // and after, and the comparison below still holds.
    if (::lsetxattr(file.c_str(), "user.quorvane", "kept", 4, 0) != 0 && errno != ENOTSUP) {
      FAIL() << std::strerror(errno);
    }
  }
  const auto linked_inode = stat_of(linked).st_ino;
  const std::string attribute_before = attribute_of(folders.first / "old.sma", "user.quorvane");

  SaveBatch batch;
  for (const auto& target : folders.targets) batch.add(written(target, "new"));
  batch.add(written(linked, "new linked"));
  for (const auto& error : batch.commit()) EXPECT_EQ(message_of(error), "");

  for (const auto& file : {folders.first / "old.sma", folders.second / "old.inc"}) {
    const struct stat info = stat_of(file);
    EXPECT_EQ(info.st_uid, 4321U) << file;
    EXPECT_EQ(info.st_gid, 4322U) << file;
    EXPECT_EQ(info.st_mode & 07777, 0640U) << file;
    EXPECT_EQ(attribute_of(file, "user.quorvane"), attribute_before) << file;
    EXPECT_EQ(read_bytes(file), "new");
  }
  // The same inode, and the new bytes under the other name, show writing in place; a file renamed
  // over `linked` would leave "old linked" in `other_name`.
  EXPECT_EQ(stat_of(linked).st_ino, linked_inode);
  EXPECT_EQ(read_bytes(other_name), "new linked");
  EXPECT_FALSE(has_temporary_file(folders.entries()));
}

// Threads that save at once, each through batches of its own, more files in
// all than the signal table has slots: each save must give its slot back.
TEST(SaveBatchPosix, ThreadsSavingAtOnceGiveTheirSignalSlotsBack) {
  TempFolder folder;
  constexpr int kThreads = 4;
  constexpr int kSavesEach = 300;
  std::vector<std::jthread> threads;
  threads.reserve(kThreads);
  // Sized before the threads start, and each thread touches only its own element, so no lock is
  // needed.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        SaveBatch batch;
        for (int i = 0; i < kSavesEach; ++i) {
          const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".sma";
          batch.add(written(folder / name, name));
          // 300 saves make six full batches of 50, so the commit after the loop normally finds an
          // empty batch; it matters when the numbers no longer divide evenly.
          if (batch.size() == 50) {
            for (const auto& error : batch.commit()) failures[t] += message_of(error);
          }
        }
        for (const auto& error : batch.commit()) failures[t] += message_of(error);
      } catch (const std::exception& error) {
        // An exception leaving a thread's function would end the whole test program, so it is kept
        // as text for the main thread to report.
        failures[t] += error.what();
      }
    });
  }
  // Destroying a jthread joins it, so `failures` and the folder are read only after every thread
  // is done.
  threads.clear();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  const auto names = folder.entries();
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kSavesEach));
  EXPECT_FALSE(has_temporary_file(names));
  EXPECT_EQ(read_bytes(folder / "3-299.sma"), "3-299.sma");
}

// A child fills a batch, and has more saves pending on other threads, when
// the signal comes; every temporary file goes with it. Those of a handled
// signal are named, for the handler to remove; those that SIGKILL meets have
// no name yet, so nothing can be left.
class SignalledBatch : public testing::TestWithParam<int> {};

TEST_P(SignalledBatch, LeavesNoTemporaryFile) {
  TwoFolders folders;
  const auto before = folders.entries();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    // Nothing may unwind into the test runner, which would go on in this child.
    try {
      // Must come before the next call, since it would replace a handler already installed. It
      // also undoes an inherited setting, such as an ignored SIGHUP.
      for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, SIG_DFL);
      remove_temporary_file_on_signals();
      set_temporary_files_named(GetParam() != SIGKILL);
      SaveBatch batch;
      for (int i = 0; i < 20; ++i) {
        // Twenty saves over four targets leave five pending for each one at the same time.
        batch.add(written(folders.targets[static_cast<std::size_t>(i) % folders.targets.size()], "new"));
      }
      std::vector<std::jthread> workers;
      workers.reserve(3);
      for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
          // Lives on the stack of a thread that then pauses, so its saves are still pending when
          // the signal comes.
          std::vector<ReplacementFile> pending;
          pending.reserve(10);
          for (int i = 0; i < 10; ++i)
            pending.push_back(written(folders.targets[static_cast<std::size_t>(w)], "x"));
          // Sent only once this thread's ten saves are written; with the main thread's twenty,
          // four bytes mean 50 pending saves.
          if (::write(ready[1], "r", 1) != 1) ::_exit(98);
          ::pause();
        });
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(98);
      ::pause();
    } catch (...) {
    }
    ::_exit(99);
  }
  ::close(ready[1]);
  char signalled[4];
  std::size_t got = 0;
  // A read may bring fewer than four bytes. The parent has closed its own writing end, so a child
  // that dies early ends the loop instead of blocking it.
  while (got < sizeof signalled) {
    const ssize_t read = ::read(ready[0], signalled + got, sizeof signalled - got);
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  ::close(ready[0]);
  ASSERT_EQ(got, sizeof signalled) << "the child did not fill its saves";
  EXPECT_EQ(has_temporary_file(folders.entries()), GetParam() != SIGKILL);

  ::kill(child, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must die of the signal itself; an exit with 98 or 99 means that it failed before,
  // and the status is printed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(folders.entries(), before);
  EXPECT_EQ(read_bytes(folders.first / "old.sma"), "old first");
}

INSTANTIATE_TEST_SUITE_P(SaveBatchPosix, SignalledBatch, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                           // Gives names such as "INT" or "KILL", which are valid and distinct as
                           // test name suffixes.
                           return std::string(sigabbrev_np(info.param));
                         });

#endif

}  // namespace
