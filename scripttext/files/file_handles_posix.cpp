// What a file is and whether it is held, for every part of POSIX file access.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "scripttext/errors.h"
#include "scripttext/files/file_handles_posix_internal.h"
#include "scripttext/files/posix_retry.h"

namespace scripttext::detail {

[[nodiscard]] FileIdentity identity_from(const struct stat& info) noexcept {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

namespace {

[[nodiscard]] std::int64_t nanoseconds(const timespec& time) noexcept {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

[[nodiscard]] FileState state_from(const struct stat& info) noexcept {
  return {identity_from(info), static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

// An open file description lock on the whole file, not waited for: false
// when another description holds one that conflicts. A file system without
// such locks takes none, as one without fallocate reserves no space.
[[nodiscard]] bool lock_whole_file(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  if (retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) == 0) return true;
  return errno != EAGAIN && errno != EACCES;
}

// A located file that is not the one its folder listed has been replaced.
void check_listed(const FileLocation& file, const struct stat& info) {
  if (file.folder() != nullptr && file.listed() != FileIdentity{} && file.listed() != identity_from(info)) {
    throw EFileChanged(file.name(), EFileChanged::Why::changed);
  }
}

}  // namespace scripttext::detail
