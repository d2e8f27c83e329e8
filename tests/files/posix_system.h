#pragma once
// What some POSIX tests need of the machine: a user of their own, a kernel
// setting, a small file system, a block device. Each needs root; each says
// why it cannot be had, so that the test can skip with that message.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/files/temp_folder.h"

namespace testing_files {

// Runs a shell command without its output; true when it exits with 0.
inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The first line a shell command prints, or nothing when it fails.
inline std::optional<std::string> first_line_of(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[4096] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !got) return std::nullopt;
  std::string text(line);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Something a test needs of the machine, or why it cannot have it.
class MachineFixture {
 public:
  [[nodiscard]] bool available() const { return why_not_.empty(); }
  [[nodiscard]] const std::string& why_not() const { return why_not_; }

 protected:
  void unavailable(std::string why) { why_not_ = std::move(why); }

 private:
  std::string why_not_;
};

// A user with a group of its own, made for one test and removed afterwards.
class TestUser : public MachineFixture {
 public:
  TestUser() {
    if (::geteuid() != 0) {
      unavailable("adding a user needs root");
      return;
    }
    if (::access("/usr/sbin/useradd", X_OK) != 0) {
      unavailable("useradd is not installed");
      return;
    }
    static int made = 0;
    name_ = "qvtest" + std::to_string(::getpid()) + "x" + std::to_string(made++);
    // Another program may hold the user database for a moment.
    for (int attempt = 0; attempt < 20 && !added_; ++attempt) {
      added_ = run_quietly(
          "/usr/sbin/useradd --system --user-group --no-create-home --shell /usr/sbin/nologin " + name_);
      if (!added_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const passwd* entry = added_ ? ::getpwnam(name_.c_str()) : nullptr;
    if (entry == nullptr) {
      unavailable("useradd could not add " + name_);
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  ~TestUser() {
    for (int attempt = 0; attempt < 20 && added_; ++attempt) {
      added_ = !run_quietly("/usr/sbin/userdel " + name_);
      if (added_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] uid_t uid() const { return uid_; }
  [[nodiscard]] gid_t gid() const { return gid_; }

  // Runs `body` in a child process that has become this user. The child's
  // failures are printed by the child and make this test fail.
  void run(const std::function<void()>& body) const {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(3);
      // Nothing may unwind into the test runner, which would go on running
      // the other tests in this child.
      try {
        body();
      } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected exception: " << error.what();
      } catch (...) {
        ADD_FAILURE() << "unexpected exception";
      }
      ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures of the child, running as " << name_;
  }

 private:
  std::string name_;
  bool added_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// fs.protected_symlinks on, as most systems have it, for one test; the old
// value comes back afterwards. Tests that change it wait for each other.
class ProtectedSymlinks : public MachineFixture {
 public:
  ProtectedSymlinks() {
    lock_ = ::open("/tmp/quorvane-test-protected-symlinks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    old_ = first_line_of("cat " + std::string(kSetting)).value_or("");
    if (old_.empty()) {
      unavailable("cannot read fs.protected_symlinks");
      return;
    }
    if (old_ != "1" && !set("1")) {
      unavailable("cannot set fs.protected_symlinks (needs root)");
      return;
    }
  }
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
  ~ProtectedSymlinks() {
    if (!old_.empty() && old_ != "1") set(old_);
    if (lock_ >= 0) ::close(lock_);
  }

 private:
  static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
  static bool set(const std::string& value) {
    const int fd = ::open(kSetting, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return written;
  }

  int lock_ = -1;
  std::string old_;
};

// A small file system mounted over a folder for the length of one test.
class SmallTmpfs : public MachineFixture {
 public:
  explicit SmallTmpfs(const std::filesystem::path& where, const char* size = "size=256k") : where_(where) {
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, size) != 0) {
      unavailable(
          std::string("cannot mount a small tmpfs (needs root and a container that allows mounts): ") +
          std::strerror(errno));
    }
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (available()) ::umount2(where_.c_str(), MNT_DETACH);
  }

 private:
  std::filesystem::path where_;
};

// A loop device over a file: a real block device to save to.
class LoopDevice : public MachineFixture {
 public:
  explicit LoopDevice(const std::filesystem::path& backing) {
    if (::geteuid() != 0) {
      unavailable("loop devices need root");
      return;
    }
    const auto device = first_line_of("losetup --find --show '" + backing.string() + "'");
    if (!device || device->empty()) {
      unavailable("losetup cannot set up a loop device here");
      return;
    }
    device_ = *device;
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() {
    if (!device_.empty()) run_quietly("losetup --detach " + device_);
  }
  [[nodiscard]] const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// What a file holds beyond its bytes, to see that a save kept it.
struct KeptMetadata {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::string acl;  // system.posix_acl_access, empty when none
  bool operator==(const KeptMetadata&) const = default;
};

inline std::string attribute_of(const std::filesystem::path& file, const char* name) {
  char value[4096];
  const ssize_t size = ::lgetxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

inline KeptMetadata kept_metadata_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return {};
  return {info.st_uid, info.st_gid, info.st_mode & 07777, attribute_of(file, "system.posix_acl_access")};
}

inline void PrintTo(const KeptMetadata& id, std::ostream* out) {
  *out << "owner " << id.owner << ":" << id.group << ", mode 0" << std::oct << id.mode << std::dec
       << (id.acl.empty() ? ", no ACL" : ", an ACL");
}

}  // namespace testing_files
