// POSIX file access: reading whole files or pieces, and safe replacement.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "scripttext/errors.h"
#include "scripttext/file_access.h"
#include "scripttext/file_names.h"

namespace scripttext {
namespace {

namespace fs = std::filesystem;

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_depth = 40;

// How much a new file may hold before its writeback to disk is started.
constexpr std::uint64_t writeback_step = 8 << 20;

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

// What a reader takes besides regular files.
enum class Accepts { regular_files, pipes_too };

struct OpenedFile {
  FileDescriptor fd;
  struct stat info {};
};

// Retries while a signal interrupts the call: -1 (with errno) on failure.
template <class Call>
[[nodiscard]] auto retrying(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// Waits until a FIFO has a writer: the data it sends, or its end.
void wait_for_writer(int fd, const fs::path& file_name) {
  pollfd ready{fd, POLLIN, 0};
  if (retrying([&] { return ::poll(&ready, 1, -1); }) < 0) throw EFOpenError(file_name, errno);
}

// Opens a file for reading without waiting on it: a FIFO without a writer or a
// device that waits for a line must not hold the caller up. A folder counts
// as a failure, as it would on Windows; so does anything `accepts` leaves out.
OpenedFile open_for_reading(const fs::path& file_name, Accepts accepts) {
  OpenedFile file;
  file.fd = FileDescriptor(
      retrying([&] { return ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (file.fd.get() < 0) throw EFOpenError(file_name, errno);
  if (::fstat(file.fd.get(), &file.info) != 0) throw EFOpenError(file_name, errno);
  const mode_t type = file.info.st_mode & S_IFMT;
  if (type == S_IFDIR) throw EFOpenError(file_name, EISDIR);
  const bool taken = type == S_IFREG || (type == S_IFIFO && accepts == Accepts::pipes_too);
  if (!taken) throw EFOpenError(file_name, ENOTSUP);
  if (type == S_IFIFO) wait_for_writer(file.fd.get(), file_name);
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

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw EWriteError();
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Follows a chain of symbolic links to the file that holds the content; a
// relative link counts from the link's own folder. The end may not exist yet.
fs::path resolve_links(const fs::path& target, const fs::path& shown_name) {
  fs::path current = target;
  for (int depth = 0; depth <= max_link_depth; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length < 0) throw EFCreateError(shown_name, errno);
    link.resize(static_cast<std::size_t>(length));
    const fs::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw EFCreateError(shown_name, ELOOP);
}

// A name for an already open descriptor (/dev/stdout, /proc/self/fd/1): what
// it leads to is written where it is, never renamed over.
bool is_descriptor_alias(const fs::path& target) {
  std::error_code ignored;
  const std::string full = fs::absolute(target, ignored).lexically_normal().string();
  if (full == "/dev/stdin" || full == "/dev/stdout" || full == "/dev/stderr") return true;
  if (full.starts_with("/dev/fd/")) return true;
  if (!full.starts_with("/proc/")) return false;
  const std::size_t process_end = full.find('/', 6);
  return process_end != std::string::npos && full.compare(process_end, 4, "/fd/") == 0;
}

// A new file beside the target, named after it.
FileDescriptor create_temporary(const fs::path& target, mode_t mode, fs::path& name,
                                const fs::path& shown_name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = detail::temporary_name_beside(target);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EEXIST && errno != EINTR) break;
  }
  const int error = errno;
  name.clear();
  throw EFCreateError(shown_name, error);
}

// The owner stays where the system allows it (as root); elsewhere the file is ours.
void keep_owner(int fd, const struct stat& existing) noexcept {
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) return;
}

void sync_folder(const fs::path& folder) {
  // The rename is done; a file system that cannot sync folders is no failure.
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::string full_path_for_message(const fs::path& file_name) {
  // Lexical only, like the system's full-path function on Windows: links are
  // not resolved and the file need not exist. As there, a name ending in "."
  // or ".." names a folder without a final slash; one ending in "/" keeps it.
  std::error_code ignored;
  fs::path full = fs::absolute(file_name, ignored);
  if (full.empty()) full = file_name;
  std::string text = path_to_utf8(full.lexically_normal());
  const bool given_with_slash = file_name.native().ends_with('/');
  if (text.size() > 1 && text.ends_with('/') && !given_with_slash) text.pop_back();
  return text;
}

std::string detail::system_message(int error_code) {
  return std::system_category().message(error_code);
}

FileBytes read_whole_file(const fs::path& file_name, std::size_t max_bytes) {
  const OpenedFile file = open_for_reading(file_name, Accepts::regular_files);
  const int fd = file.fd.get();
  return detail::read_to_end(file_name, static_cast<std::uint64_t>(file.info.st_size), max_bytes,
                             [&](char* buffer, std::size_t size) {
                               const ssize_t got = read_fully(fd, buffer, size);
                               if (got < 0) throw EFOpenError(file_name, errno);
                               return static_cast<std::size_t>(got);
                             });
}

FileReader::FileReader(const fs::path& file_name)
    : name_(file_name), file_(open_for_reading(file_name, Accepts::pipes_too).fd.release()) {
  ::posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileReader::~FileReader() {
  ::close(file_);
}

std::size_t FileReader::read(char* buffer, std::size_t size) {
  const ssize_t got = read_fully(file_, buffer, size);
  if (got < 0) throw EFOpenError(name_, errno);
  return static_cast<std::size_t>(got);
}

struct ReplacementFile::State {
  fs::path shown_name;  // the caller's name, for messages
  fs::path content_file;
  fs::path temporary;  // empty when written in place
  FileDescriptor fd;
  bool committed = false;
  std::uint64_t written = 0;
  std::uint64_t writeback_started = 0;

  void write(std::string_view bytes);

  void open(const fs::path& target);
  void open_in_place(bool append);
  void open_temporary(const struct stat* existing);
  void commit();
  void discard() noexcept;
};

void ReplacementFile::State::open(const fs::path& target) {
  shown_name = target;
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw EFCreateError(shown_name, EISDIR);
  if (exists && (!S_ISREG(info.st_mode) || is_descriptor_alias(target))) {
    content_file = target;
    return open_in_place(S_ISREG(info.st_mode));
  }
  content_file = resolve_links(target, shown_name);
  // No write permission bit means read-only, for root too.
  if (exists && (info.st_mode & 0222) == 0) throw EFCreateError(shown_name, EACCES);
  if (exists && ::access(content_file.c_str(), W_OK) != 0) throw EFCreateError(shown_name, errno);
  open_temporary(exists ? &info : nullptr);
}

void ReplacementFile::State::open_in_place(bool append) {
  // Appending keeps what a shell redirection with >> already holds.
  const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0);
  int raw;
  do raw = ::open(content_file.c_str(), flags);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) throw EFCreateError(shown_name, errno);
  fd = FileDescriptor(raw);
}

void ReplacementFile::State::open_temporary(const struct stat* existing) {
  // A new file gets 0666 less the umask from the system; an existing one its own bits.
  const mode_t mode = existing ? S_IRUSR | S_IWUSR : 0666;
  fd = create_temporary(content_file, mode, temporary, shown_name);
  if (existing) {
    keep_owner(fd.get(), *existing);
    if (::fchmod(fd.get(), existing->st_mode & 07777) != 0) {
      const int error = errno;
      discard();
      throw EFCreateError(shown_name, error);
    }
  }
}

void ReplacementFile::State::write(std::string_view bytes) {
  write_all(fd.get(), bytes);
  written += bytes.size();
  // Large files: start writing back to disk now, so that the final fsync has
  // little left to wait for while the caller goes on encoding.
  if (!temporary.empty() && written - writeback_started >= writeback_step) {
    ::sync_file_range(fd.get(), static_cast<off_t>(writeback_started),
                      static_cast<off_t>(written - writeback_started), SYNC_FILE_RANGE_WRITE);
    writeback_started = written;
  }
}

void ReplacementFile::State::commit() {
  if (temporary.empty()) {
    // Pipes and terminals cannot sync, and need not.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError();
    if (::close(fd.release()) != 0) throw EWriteError();
    committed = true;
    return;
  }
  if (::fsync(fd.get()) != 0) throw EWriteError();
  if (::close(fd.release()) != 0) throw EWriteError();
  if (::rename(temporary.c_str(), content_file.c_str()) != 0) throw EFCreateError(shown_name, errno);
  committed = true;
  fs::path folder = content_file.parent_path();
  sync_folder(folder.empty() ? fs::path(".") : folder);
}

void ReplacementFile::State::discard() noexcept {
  fd.reset();
  if (!temporary.empty() && !committed) ::unlink(temporary.c_str());
  temporary.clear();
}

ReplacementFile::ReplacementFile(const fs::path& target) : state_(std::make_unique<State>()) {
  state_->open(target);
}

ReplacementFile::~ReplacementFile() {
  if (!state_->committed) state_->discard();
}

void ReplacementFile::write(std::string_view bytes) {
  if (state_->committed || state_->fd.get() < 0) throw EWriteError();
  state_->write(bytes);
}

void ReplacementFile::commit() {
  if (state_->committed || state_->fd.get() < 0) throw EWriteError();
  state_->commit();
}

}  // namespace scripttext
