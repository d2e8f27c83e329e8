#pragma once
// What every part of POSIX file access needs: descriptors, what a file is,
// its lock, and whether it is the one a walk listed. Not part of the core's
// public API.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "scripttext/files/file_access.h"

namespace scripttext::detail {

namespace fs = std::filesystem;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

[[nodiscard]] FileIdentity identity_from(const struct stat& info) noexcept;
[[nodiscard]] FileState state_from(const struct stat& info) noexcept;
[[nodiscard]] bool lock_whole_file(int fd, short type) noexcept;
void check_listed(const FileLocation& file, const struct stat& info);

}  // namespace scripttext::detail
