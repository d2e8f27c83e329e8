// Saving on POSIX systems, against real users, folders, links, ACLs,
// attributes, file systems and devices: what a save keeps, when it writes in
// place, and what it refuses. Most cases need root and skip without it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "tests/files/posix_system.h"
#include "tests/files/system_errors.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace scripttext;
using namespace testing_files;
namespace fs = std::filesystem;

constexpr std::string_view kNewContent = "new content";

void replace_file(const fs::path& target, std::string_view bytes, SaveTarget accepts = SaveTarget::any) {
  ReplacementFile file(target, accepts);
  file.write(bytes);
  file.commit();
}

void set_mode(const fs::path& file, mode_t mode) {
  ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
}

void set_owner(const fs::path& file, uid_t owner, gid_t group) {
  ASSERT_EQ(::lchown(file.c_str(), owner, group), 0) << file;
}

ino_t inode_of(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// ---- What a rename would drop is kept ----

// Something a file has beyond its bytes, given by `give` (which says why it
// cannot, or nothing) and seen again by `check` after the save.
struct Kept {
  const char* name;
  std::function<std::string(const fs::path& target)> give;
  std::function<void(const fs::path& target)> check;
};

void PrintTo(const Kept& kept, std::ostream* out) {
  *out << kept.name;
}

class KeptByRoot : public testing::TestWithParam<Kept> {};

TEST_P(KeptByRoot, SurvivesTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root, to give files ACLs for other users";
  TempFolder folder;
  const fs::path target = folder / "plugin.sma";
  write_bytes(target, "old content");
  const std::string why_not = GetParam().give(target);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const KeptMetadata before = kept_metadata_of(target);
  const std::set<std::string> entries = folder.entries();

  replace_file(target, kNewContent);

  EXPECT_EQ(read_bytes(target), kNewContent);
  EXPECT_EQ(kept_metadata_of(target), before);
  GetParam().check(target);
  EXPECT_EQ(folder.entries(), entries);
}

std::string setfacl(const std::string& arguments, const fs::path& file) {
  if (!run_quietly("command -v setfacl")) return "setfacl is not installed (scripts/deps.sh test)";
  if (!run_quietly("setfacl " + arguments + " '" + file.string() + "'"))
    return "this file system takes no ACLs";
  return "";
}

INSTANTIATE_TEST_SUITE_P(
    Saving, KeptByRoot,
    testing::Values(Kept{"HardLinks",
                         [](const fs::path& target) {
                           fs::create_hard_link(target, target.parent_path() / "other name.sma");
                           return std::string();
                         },
                         [](const fs::path& target) {
                           EXPECT_TRUE(fs::equivalent(target, target.parent_path() / "other name.sma"));
                           EXPECT_EQ(read_bytes(target.parent_path() / "other name.sma"), kNewContent);
                         }},
                    // A private file that one more user may read and write: the mask must
                    // not turn into read access for the whole group.
                    Kept{"AclForOneMoreUser",
                         [](const fs::path& target) {
                           set_mode(target, 0600);
                           return setfacl("-m u:54321:rw", target);
                         },
                         [](const fs::path& target) {
                           EXPECT_FALSE(attribute_of(target, "system.posix_acl_access").empty());
                         }},
                    Kept{"UserAttribute",
                         [](const fs::path& target) {
                           if (::setxattr(target.c_str(), "user.origin", "kept", 4, 0) != 0) {
                             return std::string("no user attributes here: ") + std::strerror(errno);
                           }
                           return std::string();
                         },
                         [](const fs::path& target) {
                           EXPECT_EQ(attribute_of(target, "user.origin"), "kept");
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that another user saves, where a new file could not be given all
// that the old one has: written in place, so that it keeps its inode, owner,
// group, mode and attributes.
struct SavedByAnother {
  const char* name;
  // Makes the target in `folder`, for `user` to save.
  std::function<fs::path(const fs::path& folder, const TestUser& user)> prepare;
};

void PrintTo(const SavedByAnother& save, std::ostream* out) {
  *out << save.name;
}

class SavedByAnotherUser : public testing::TestWithParam<SavedByAnother> {};

TEST_P(SavedByAnotherUser, IsWrittenInPlaceAndKeepsEverything) {
  const TestUser user;
  if (!user.available()) GTEST_SKIP() << user.why_not();
  TempFolder folder;
  set_mode(folder.path(), 0755);
  const fs::path target = GetParam().prepare(folder.path(), user);
  if (HasFatalFailure()) return;
  const KeptMetadata before = kept_metadata_of(target);
  const ino_t inode = inode_of(target);
  const std::string security = attribute_of(target, "security.quorvane");
  const std::set<std::string> entries = entries_of(target.parent_path());

  user.run([&] {
    replace_file(target, kNewContent);
    EXPECT_EQ(entries_of(target.parent_path()), entries);
  });

  EXPECT_EQ(read_bytes(target), kNewContent);
  EXPECT_EQ(kept_metadata_of(target), before);
  EXPECT_EQ(inode_of(target), inode);
  EXPECT_EQ(attribute_of(target, "security.quorvane"), security);
}

fs::path make_file(const fs::path& file, uid_t owner, gid_t group, mode_t mode) {
  write_bytes(file, "old content");
  set_owner(file, owner, group);
  set_mode(file, mode);
  return file;
}

fs::path make_folder(const fs::path& folder, uid_t owner, gid_t group, mode_t mode) {
  fs::create_directory(folder);
  set_owner(folder, owner, group);
  set_mode(folder, mode);
  return folder;
}

INSTANTIATE_TEST_SUITE_P(
    Saving, SavedByAnotherUser,
    testing::Values(
        // Today's refusal: "Permission denied" for a file the user may write.
        SavedByAnother{"FolderNotWritable",
                       [](const fs::path& folder, const TestUser& user) {
                         make_folder(folder / "fixed", 0, 0, 0755);
                         return make_file(folder / "fixed" / "own.sma", user.uid(), user.gid(), 0644);
                       }},
        // A rename over another user's file in a sticky folder is refused.
        SavedByAnother{"StickyFolderOthersFile",
                       [](const fs::path& folder, const TestUser&) {
                         make_folder(folder / "shared", 0, 0, 01777);
                         return make_file(folder / "shared" / "roots.sma", 0, 0, 0666);
                       }},
        // A new file would belong to the user, not to root.
        SavedByAnother{"GroupFileOfAnother",
                       [](const fs::path& folder, const TestUser& user) {
                         make_folder(folder / "team", 0, user.gid(), 0775);
                         return make_file(folder / "team" / "roots.sma", 0, user.gid(), 0664);
                       }},
        // Only root may set security.* attributes: the copy fails, and the
        // save goes in place instead of dropping the attribute.
        SavedByAnother{"AttributeOnlyRootMaySet",
                       [](const fs::path& folder, const TestUser& user) {
                         make_folder(folder / "own", user.uid(), user.gid(), 0755);
                         fs::path file = make_file(folder / "own" / "own.sma", user.uid(), user.gid(), 0644);
                         EXPECT_EQ(::setxattr(file.c_str(), "security.quorvane", "label", 5, 0), 0)
                             << std::strerror(errno);
                         return file;
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Links are followed only where the kernel follows them ----

// Another user's link in a sticky folder that everyone may write, as in /tmp:
// with fs.protected_symlinks the kernel does not follow it for root, and
// neither may a save, whether the link leads to a file or to nothing yet.
class PlantedLink : public testing::TestWithParam<bool> {};

TEST_P(PlantedLink, IsRefusedAndTheFileBehindItUntouched) {
  const bool leads_to_a_file = GetParam();
  const TestUser user;
  if (!user.available()) GTEST_SKIP() << user.why_not();
  const ProtectedSymlinks protection;
  if (!protection.available()) GTEST_SKIP() << protection.why_not();
  TempFolder folder;
  const fs::path shared = make_folder(folder / "shared", 0, 0, 01777);
  const fs::path secret = folder / "secret.sma";
  if (leads_to_a_file) make_file(secret, 0, 0, 0600);
  const fs::path link = shared / "x.sma";
  fs::create_symlink(secret, link);
  set_owner(link, user.uid(), user.gid());
  const KeptMetadata before = kept_metadata_of(secret);

  try {
    replace_file(link, kNewContent);
    FAIL() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), create_error(link, EACCES));
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(entries_of(shared), std::set<std::string>{"x.sma"});
  if (leads_to_a_file) {
    EXPECT_EQ(read_bytes(secret), "old content");
    EXPECT_EQ(kept_metadata_of(secret), before);
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(secret)));
  }
}

INSTANTIATE_TEST_SUITE_P(Saving, PlantedLink, testing::Bool(),
                         [](const auto& info) { return info.param ? "ToARootFile" : "ToNothing"; });

// ---- Fail closed ----

// A target that cannot be looked at is never taken for one that does not
// exist: the save stops with the system's reason and changes nothing.
class UnreadableMetadata : public testing::TestWithParam<bool> {};

TEST_P(UnreadableMetadata, StopsTheSave) {
  const bool through_a_link = GetParam();
  const TestUser user;
  if (!user.available()) GTEST_SKIP() << user.why_not();
  TempFolder folder;
  set_mode(folder.path(), 0755);
  // A folder the user may write to but not search.
  make_folder(folder / "locked", user.uid(), user.gid(), 0200);
  make_file(folder / "locked" / "x.sma", user.uid(), user.gid(), 0666);
  make_folder(folder / "own", user.uid(), user.gid(), 0755);
  const fs::path link = folder / "own" / "link.sma";
  fs::create_symlink("../locked/x.sma", link);
  set_owner(link, user.uid(), user.gid());
  const fs::path target = through_a_link ? link : folder / "locked" / "x.sma";

  user.run([&] {
    try {
      replace_file(target, kNewContent);
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(), create_error(target, EACCES));
    }
  });
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(entries_of(folder / "own"), std::set<std::string>{"link.sma"});
  EXPECT_EQ(entries_of(folder / "locked"), std::set<std::string>{"x.sma"});
  EXPECT_EQ(read_bytes(folder / "locked" / "x.sma"), "old content");
}

INSTANTIATE_TEST_SUITE_P(Saving, UnreadableMetadata, testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughALink" : "ByName"; });

// ---- A full disk in place ----

// The new content, whether it waits in memory or in a file beside the
// target, finds no room: the save fails before the file changes at all.
class FullDiskInPlace : public testing::TestWithParam<std::size_t> {};

TEST_P(FullDiskInPlace, LeavesTheFileAsItWas) {
  TempFolder folder;
  const SmallTmpfs disk(folder.path());
  if (!disk.available()) GTEST_SKIP() << disk.why_not();
  const fs::path target = folder / "a.sma";
  write_bytes(target, "old content");
  fs::create_hard_link(target, folder / "b.sma");  // so that the save goes in place
  const ino_t inode = inode_of(target);

  try {
    replace_file(target, std::string(GetParam(), 'x'));
    FAIL() << "no error";
  } catch (const EWriteError& error) {
    EXPECT_EQ(error.what(), write_error(target, ENOSPC));
  }
  EXPECT_EQ(read_bytes(target), "old content");
  EXPECT_EQ(inode_of(target), inode);
  EXPECT_EQ(fs::file_size(target), 11u);
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"a.sma", "b.sma"}));
}

INSTANTIATE_TEST_SUITE_P(Saving, FullDiskInPlace, testing::Values(std::size_t{1} << 20, std::size_t{5} << 20),
                         [](const auto& info) {
                           return info.param < (4u << 20) ? "InMemory" : "InAFileBeside";
                         });

// ---- Devices, pipes and other files that are not regular ----

TEST(NonRegularTargets, APipeGetsNothingBeforeCommit) {
  TempFolder folder;
  const fs::path fifo = folder / "pipe.sma";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    ReplacementFile file(fifo);
    file.write("never sent");
  }
  char buffer[64] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0);  // no writer ever came

  replace_file(fifo, "sent");
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "sent");
  ::close(reader);
}

TEST(NonRegularTargets, ABlockDeviceGetsNothingBeforeCommit) {
  TempFolder folder;
  const std::string old_bytes(std::size_t{64} * 1024, 'o');
  write_bytes(folder / "disk.img", old_bytes);
  const LoopDevice loop(folder / "disk.img");
  if (!loop.available()) GTEST_SKIP() << loop.why_not();
  {
    ReplacementFile file(std::filesystem::path(loop.device()));
    file.write("never written");
  }
  EXPECT_EQ(read_bytes(folder / "disk.img"), old_bytes);

  replace_file(loop.device(), "written");
  EXPECT_EQ(read_bytes(folder / "disk.img"), "written" + old_bytes.substr(7));
}

// Rewriting a file that was just read takes regular files only, as the
// command-line tool does for FILE...: a device, a pipe or a folder is refused
// before anything else happens.
TEST(NonRegularTargets, RewritingRefusesAnythingButARegularFile) {
  TempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "pipe.sma").c_str(), 0600), 0);
  fs::create_directory(folder / "folder.sma");
  const std::pair<fs::path, int> refused[] = {
      {folder / "pipe.sma", ENOTSUP},
      {"/dev/null", ENOTSUP},
      {"/dev/stdout", ENOTSUP},
      {folder / "folder.sma", EISDIR},
  };
  for (const auto& [target, error_code] : refused) {
    try {
      ReplacementFile file(target, SaveTarget::existing_regular_file);
      ADD_FAILURE() << target << ": no error";
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(), create_error(target, error_code));
    }
  }
  // A file that is not there is for the reading to report; nothing is made.
  for (const fs::path& missing : {folder / "missing.sma", folder / "no" / "missing.sma"}) {
    ReplacementFile file(missing, SaveTarget::existing_regular_file);
    try {
      file.write("new");
      ADD_FAILURE() << missing << ": no error";
    } catch (const EFCreateError& error) {
      EXPECT_EQ(error.Message(), create_error(missing, ENOENT));
    }
  }
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"folder.sma", "pipe.sma"}));
}

}  // namespace
