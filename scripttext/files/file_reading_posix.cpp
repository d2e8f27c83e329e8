// Reading on POSIX: whole files or pieces; a file's identity by its name, and
// its modification time set.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_posix_internal.h"
#include "scripttext/files/posix_retry.h"

namespace scripttext {

using namespace detail;

namespace {

// What a reader takes besides regular files.
enum class Accepts { regular_files, pipes_too };

struct OpenedFile {
  FileDescriptor fd;
  struct stat info {};
};

// Waits until a FIFO has a writer: the data it sends, or its end.
void wait_for_writer(int fd, const fs::path& file_name) {
  pollfd ready{fd, POLLIN, 0};
  if (retrying([&] { return ::poll(&ready, 1, -1); }) < 0) throw EFOpenError(file_name, errno);
}

// Opens a location: a name as the system resolves it, or an entry of an open
// folder, without following a link and checked against what was listed.
// -1 with errno on failure, as open() gives.
[[nodiscard]] int open_location(const FileLocation& file, int flags) {
  if (file.folder() == nullptr) {
    return retrying([&] { return ::open(file.name().c_str(), flags | O_CLOEXEC); });
  }
  return retrying([&] {
    return ::openat(file.folder()->native(), file.entry().c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  });
}

// Opens a file for reading without waiting on it: a FIFO without a writer or a
// device that waits for a line must not hold the caller up. A folder counts
// as a failure, as it would on Windows; so does anything `accepts` leaves out.
// A regular file is read under a shared lock.
OpenedFile open_for_reading(const FileLocation& location, Accepts accepts) {
  const fs::path& file_name = location.name();
  OpenedFile file;
  file.fd = FileDescriptor(open_location(location, O_RDONLY | O_NOCTTY | O_NONBLOCK));
  if (file.fd.get() < 0) throw EFOpenError(file_name, errno);
  if (::fstat(file.fd.get(), &file.info) != 0) throw EFOpenError(file_name, errno);
  check_listed(location, file.info);
  const mode_t type = file.info.st_mode & S_IFMT;
  if (type == S_IFDIR) throw EFOpenError(file_name, EISDIR);
  const bool taken = type == S_IFREG || (type == S_IFIFO && accepts == Accepts::pipes_too);
  if (!taken) throw EFOpenError(file_name, ENOTSUP);
  if (type == S_IFIFO) wait_for_writer(file.fd.get(), file_name);
  if (type == S_IFREG && !lock_whole_file(file.fd.get(), F_RDLCK)) {
    throw EFileChanged(file_name, EFileChanged::Why::locked);
  }
  // From here on reads wait for data as usual.
  const int flags = ::fcntl(file.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw EFOpenError(file_name, errno);
  }
  return file;
}

// One read call, repeated only when the system returns less. -1 on error.
ssize_t read_fully(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = retrying([&] { return ::read(fd, buffer + done, size - done); });
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

FileBytes read_whole_file(const FileLocation& location, std::size_t max_bytes) {
  const fs::path& file_name = location.name();
  const OpenedFile file = open_for_reading(location, Accepts::regular_files);
  const int fd = file.fd.get();
  FileBytes bytes = detail::read_to_end(file_name, static_cast<std::uint64_t>(file.info.st_size), max_bytes,
                                        [&](char* buffer, std::size_t size) {
                                          const ssize_t got = read_fully(fd, buffer, size);
                                          if (got < 0) throw EFOpenError(file_name, errno);
                                          return static_cast<std::size_t>(got);
                                        });
  bytes.set_state(state_from(file.info));
  return bytes;
}

FileReader::FileReader(const FileLocation& location) : name_(location.name()), file_(-1) {
  OpenedFile file = open_for_reading(location, Accepts::pipes_too);
  state_ = state_from(file.info);
  file_ = file.fd.release();
  ::posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileIdentity identity_of(const fs::path& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) throw EFOpenError(name, errno);
  return identity_from(info);
}

bool set_modified_time(const FileLocation& file, std::int64_t modified_ns) noexcept {
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified_ns / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(modified_ns % 1'000'000'000);
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    --times[1].tv_sec;
  }
  const int folder = file.folder() != nullptr ? file.folder()->native() : AT_FDCWD;
  const fs::path& name = file.folder() != nullptr ? file.entry() : file.name();
  return ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

FileReader::~FileReader() {
  ::close(file_);
}

std::size_t FileReader::read(char* buffer, std::size_t size) {
  const ssize_t got = read_fully(file_, buffer, size);
  if (got < 0) throw EFOpenError(name_, errno);
  return static_cast<std::size_t>(got);
}
}  // namespace scripttext
