// POSIX file access: reading whole files or pieces, and safe replacement.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/file_access.h"
#include "scripttext/file_names.h"
#include "scripttext/posix_retry.h"
#include "scripttext/save_batch_internal.h"

namespace scripttext {
namespace {

namespace fs = std::filesystem;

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

// Waits until a FIFO has a writer: the data it sends, or its end.
void wait_for_writer(int fd, const fs::path& file_name) {
  pollfd ready{fd, POLLIN, 0};
  if (retrying([&] { return ::poll(&ready, 1, -1); }) < 0) throw EFOpenError(file_name, errno);
}

[[nodiscard]] FileIdentity identity_from(const struct stat& info) noexcept {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

[[nodiscard]] std::int64_t nanoseconds(const timespec& time) noexcept {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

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

// A located file that is not the one its folder listed has been replaced.
void check_listed(const FileLocation& file, const struct stat& info) {
  if (file.folder() != nullptr && file.listed() != FileIdentity{} && file.listed() != identity_from(info)) {
    throw EFileChanged(file.name(), EFileChanged::Why::changed);
  }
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

// ---- Saving ----

// The new content waits in memory up to this size when a target is written in place.
constexpr std::size_t kStagedInMemory = 4 << 20;
// The most one sendfile() call is asked to move.
constexpr std::size_t kMaxSend = 1 << 30;
// What a save removes its temporary file on.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

[[nodiscard]] bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's own name for an open descriptor, which leads to its file even
// when the descriptor was opened with O_PATH.
[[nodiscard]] std::string descriptor_name(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

void write_all(int fd, std::string_view bytes, const fs::path& shown_name) {
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) throw EWriteError(shown_name, errno);
    // A write that stores nothing and names no reason: the disk is full.
    if (written == 0) throw EWriteError(shown_name, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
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

// The temporary files of the saves in progress, on every thread, where a
// signal handler can read them: each in a slot of a table that is never freed,
// with its folder's descriptor and its name. A slot is taken by one save with
// an atomic flag, and its version is odd while the save changes the name, so
// that the handler takes a name only when it read all of it unchanged. No
// lock is involved that the handler could meet held.
//
// Every pending temporary file holds a descriptor open, so the table needs no
// more slots than the usual limit of descriptors; beyond it a save fails with
// EMFILE rather than leave a file that a signal could not remove.
constexpr std::size_t kPendingSlots = 1024;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

struct PendingSlot {
  std::atomic<bool> taken = false;
  std::atomic<unsigned> version = 0;
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
PendingSlot pending_slots[kPendingSlots];

// Writes a slot's name for the handler, between two steps of its version.
void set_slot(PendingSlot& slot, int folder, std::string_view name) noexcept {
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  slot.folder = folder;
  name.copy(slot.name, name.size());
  slot.name[name.size()] = '\0';
  slot.version.fetch_add(1, std::memory_order_release);
}

// The slot that now names the file, or -1 when none is free (or the name is too long).
[[nodiscard]] int arm_removal(int folder, const std::string& name) noexcept {
  if (name.size() > NAME_MAX) return -1;
  for (std::size_t i = 0; i < kPendingSlots; ++i) {
    bool free = false;
    if (!pending_slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    set_slot(pending_slots[i], folder, name);
    return static_cast<int>(i);
  }
  return -1;
}

void disarm_removal(int& slot) noexcept {
  if (slot < 0) return;
  PendingSlot& pending = pending_slots[slot];
  set_slot(pending, -1, {});
  pending.taken.store(false, std::memory_order_release);
  slot = -1;
}

void remove_pending_and_die(int signal_number) {
  // Only async-signal-safe calls here. SA_RESETHAND has restored the default
  // action, which the raised signal meets once this handler returns.
  for (PendingSlot& slot : pending_slots) {
    if (!slot.taken.load(std::memory_order_acquire)) continue;
    const unsigned version = slot.version.load(std::memory_order_acquire);
    if (version % 2 != 0) continue;
    char name[NAME_MAX + 1];
    std::memcpy(name, slot.name, sizeof name);
    const int folder = slot.folder;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != version || name[0] == '\0') continue;
    name[NAME_MAX] = '\0';
    ::unlinkat(folder, name, 0);
  }
  ::raise(signal_number);
}

// Holds the cleanup signals back while a temporary file is made and
// registered, so that none can come in between and leave it behind.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : kCleanupSignals) sigaddset(&held, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;
  ~CleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

[[nodiscard]] FileDescriptor open_at(int folder, const char* name, int flags, mode_t mode = 0) {
  return FileDescriptor(retrying([&] { return ::openat(folder, name, flags | O_CLOEXEC, mode); }));
}

[[nodiscard]] FileDescriptor open_folder(const fs::path& folder, const fs::path& shown_name) {
  FileDescriptor fd = open_at(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY);
  if (fd.get() < 0) throw EFCreateError(shown_name, errno);
  return fd;
}

// A file without a name for content that waits: in `folder` where that works
// (-1: none), else in $TMPDIR, else in /tmp. It is gone once closed.
[[nodiscard]] FileDescriptor open_anonymous(int folder, const fs::path& shown_name) {
  int error = ENOENT;
  const auto attempt = [&](int at, const char* name) {
    FileDescriptor fd = open_at(at, name, O_TMPFILE | O_RDWR | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd.get() < 0) error = errno;
    return fd;
  };
  if (folder >= 0) {
    if (FileDescriptor fd = attempt(folder, "."); fd.get() >= 0) return fd;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') {
    if (FileDescriptor fd = attempt(AT_FDCWD, tmpdir); fd.get() >= 0) return fd;
  }
  if (FileDescriptor fd = attempt(AT_FDCWD, "/tmp"); fd.get() >= 0) return fd;
  throw EWriteError(shown_name, error);
}

// Where the new content waits until commit() writes a target where it is.
class Staging {
 public:
  // Where content too large for memory may go: a folder, or -1 for $TMPDIR.
  void spill_into(int folder) noexcept { spill_folder_ = folder; }
  // Goes on with a file that already holds `size` bytes of the content.
  void adopt(FileDescriptor file, std::uint64_t size) {
    file_ = std::move(file);
    size_ = size;
    memory_ = std::string();
  }
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

  void append(std::string_view bytes, const fs::path& shown_name) {
    if (file_.get() < 0 && memory_.size() + bytes.size() > kStagedInMemory) {
      file_ = open_anonymous(spill_folder_, shown_name);
      write_all(file_.get(), memory_, shown_name);
      memory_ = std::string();
    }
    if (file_.get() >= 0) {
      write_all(file_.get(), bytes, shown_name);
    } else {
      memory_.append(bytes);
    }
    size_ += bytes.size();
  }

  // Writes the whole content to `target` from its current position.
  void copy_to(int target, const fs::path& shown_name) const {
    if (file_.get() < 0) return write_all(target, memory_, shown_name);
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size_) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, kMaxSend));
      const ssize_t sent = retrying([&] { return ::sendfile(target, file_.get(), &offset, piece); });
      // sendfile() cannot append (O_APPEND) on older kernels.
      if (sent < 0 && (errno == EINVAL || errno == ENOSYS))
        return copy_by_reading(target, offset, shown_name);
      if (sent < 0) throw EWriteError(shown_name, errno);
      if (sent == 0) throw EWriteError(shown_name, EIO);  // the waiting content lost bytes
    }
  }

 private:
  void copy_by_reading(int target, off_t offset, const fs::path& shown_name) const {
    std::string piece(1 << 20, '\0');
    while (static_cast<std::uint64_t>(offset) < size_) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, piece.size()));
      const ssize_t got = retrying([&] { return ::pread(file_.get(), piece.data(), wanted, offset); });
      if (got < 0) throw EWriteError(shown_name, errno);
      if (got == 0) throw EWriteError(shown_name, EIO);
      write_all(target, std::string_view(piece.data(), static_cast<std::size_t>(got)), shown_name);
      offset += got;
    }
  }

  int spill_folder_ = -1;
  std::string memory_;
  FileDescriptor file_;
  std::uint64_t size_ = 0;
};

// Extended attributes (ACLs among them) by name and value.
using Attributes = std::map<std::string, std::string>;

// The attribute names in a list as listxattr() gives it.
std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t end = list.find('\0');
    names.emplace_back(list.substr(0, end));
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
  }
  return names;
}

// Reads a list or a value through `call(buffer, size)`, which gives the size
// needed when asked with size 0 and fails with ERANGE when it grew meanwhile.
template <class Call>
[[nodiscard]] std::optional<std::string> read_sized(Call call) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t needed = call(nullptr, 0);
    if (needed < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    const ssize_t got = call(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

// All attributes of a file by one of its names; empty where the file system
// has none. Nothing when they cannot be read.
[[nodiscard]] std::optional<Attributes> attributes_of(const std::string& name) {
  const auto list =
      read_sized([&](char* buffer, std::size_t size) { return ::listxattr(name.c_str(), buffer, size); });
  if (!list) return errno == ENOTSUP ? std::optional<Attributes>(Attributes{}) : std::nullopt;
  Attributes attributes;
  for (const std::string& key : split_names(*list)) {
    auto value = read_sized(
        [&](char* buffer, std::size_t size) { return ::getxattr(name.c_str(), key.c_str(), buffer, size); });
    if (!value) return std::nullopt;
    attributes.emplace(key, std::move(*value));
  }
  return attributes;
}

// Gives `file` exactly the attributes of `wanted`: sets what differs and
// removes what `wanted` lacks (a default ACL that the folder passed on, say).
[[nodiscard]] bool set_attributes(int file, const Attributes& wanted) {
  const auto current = attributes_of(descriptor_name(file));
  if (!current) return false;
  for (const auto& [key, value] : wanted) {
    const auto found = current->find(key);
    if (found != current->end() && found->second == value) continue;
    if (::fsetxattr(file, key.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  for (const auto& [key, value] : *current) {
    if (!wanted.contains(key) && ::fremovexattr(file, key.c_str()) != 0) return false;
  }
  return true;
}

// Gives a new file everything of `old` that a rename would otherwise drop:
// owner, group, permission bits, attributes and ACLs. False when any of it
// cannot be given.
[[nodiscard]] bool give_everything_of(int file, int old_path, const struct stat& old) {
  struct stat made {};
  if (::fstat(file, &made) != 0) return false;
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      ::fchown(file, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  if (::fchmod(file, old.st_mode & 07777) != 0) return false;
  const auto attributes = attributes_of(descriptor_name(old_path));
  if (!attributes || !set_attributes(file, *attributes)) return false;
  // The system may have dropped a bit it does not let us keep (set-group-ID).
  if (::fstat(file, &made) != 0) return false;
  return made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
         (made.st_mode & 07777) == (old.st_mode & 07777);
}

// A rename that a folder refuses, where writing in place may still work: a
// sticky folder, a file that is a mount point.
[[nodiscard]] bool rename_refused(int error) noexcept {
  return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

void sync_folder(int folder) {
  // The rename is done; a file system that cannot sync folders is no failure.
  const FileDescriptor fd = open_at(folder, ".", O_RDONLY | O_DIRECTORY);
  if (fd.get() >= 0) ::fsync(fd.get());
}

// The test seam: temporary files named from the start.
std::atomic<bool> temporary_files_named = false;

// Counts the temporary files opened, so that a batch knows which came first.
std::atomic<std::uint64_t> next_opened = 0;

// syncfs() reports the write-back errors of its file system only since Linux
// 5.8; before, it says nothing of them and each file must be synced alone.
[[nodiscard]] bool syncfs_reports_errors() noexcept {
  static const bool reports = [] {
    utsname system{};
    if (::uname(&system) != 0) return false;
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(system.release, "%u.%u", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

// Where a save target is, as the kernel finds it for this process.
struct Located {
  FileDescriptor folder;  // the folder that holds the file's entry (O_PATH)
  std::string name;       // that entry
  FileDescriptor file;    // the existing file (O_PATH); none for a new one
  struct stat info {};
  bool created = false;  // made here, through a link that led to nothing
};

// The real entry of an open regular file: the kernel names it after following
// every link. Checked against the descriptor, so that a name changed meanwhile
// is never taken for it.
void find_entry(Located& target, const fs::path& shown_name) {
  std::string real(PATH_MAX, '\0');
  const ssize_t length = ::readlink(descriptor_name(target.file.get()).c_str(), real.data(), real.size());
  if (length < 0) throw EFCreateError(shown_name, errno);
  real.resize(static_cast<std::size_t>(length));
  const fs::path path(real);
  if (!path.is_absolute() || !path.has_filename()) throw EFCreateError(shown_name, ENOENT);
  target.folder = open_folder(path.parent_path(), shown_name);
  target.name = path.filename().native();
  struct stat entry {};
  if (::fstatat(target.folder.get(), target.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    throw EFCreateError(shown_name, errno);
  }
  if (!same_file(entry, target.info)) throw EFCreateError(shown_name, EAGAIN);
}

// Follows a symbolic link the way the kernel does for this process; a link
// that leads to nothing has its target created by the kernel through it,
// without O_EXCL, so that the kernel's rules for links in sticky folders hold.
void follow_link(Located& target, const fs::path& shown_name) {
  const int folder = target.folder.get();
  FileDescriptor file = open_at(folder, target.name.c_str(), O_PATH);
  if (file.get() < 0 && errno == ENOENT) {
    file = open_at(folder, target.name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
    target.created = file.get() >= 0;
  }
  if (file.get() < 0) throw EFCreateError(shown_name, errno);
  target.file = std::move(file);
  if (::fstat(target.file.get(), &target.info) != 0) throw EFCreateError(shown_name, errno);
  target.folder.reset();
  target.name.clear();
  // Other files are opened again through the descriptor and need no entry.
  if (S_ISREG(target.info.st_mode)) find_entry(target, shown_name);
}

// Nothing is refused here but what cannot be looked at; a target that does
// not exist comes back without a file.
Located locate(const fs::path& target, const fs::path& shown_name, SaveTarget accepts) {
  Located found;
  const fs::path entry = target.filename();
  if (entry.empty() || entry == "." || entry == "..") {
    // Only a folder has such a name ("x/", "x/.").
    found.file = open_at(AT_FDCWD, target.c_str(), O_PATH);
    throw EFCreateError(shown_name, found.file.get() < 0 ? errno : EISDIR);
  }
  const fs::path folder = target.parent_path();
  found.folder = open_at(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY);
  if (found.folder.get() < 0) {
    // A file that is rewritten has just been read: the reading says that it is not there.
    if (errno == ENOENT && accepts == SaveTarget::existing_regular_file) return found;
    throw EFCreateError(shown_name, errno);
  }
  found.name = entry.native();
  found.file = open_at(found.folder.get(), found.name.c_str(), O_PATH | O_NOFOLLOW);
  if (found.file.get() < 0) {
    if (errno != ENOENT) throw EFCreateError(shown_name, errno);
    return found;
  }
  if (::fstat(found.file.get(), &found.info) != 0) throw EFCreateError(shown_name, errno);
  if (S_ISLNK(found.info.st_mode)) follow_link(found, shown_name);
  return found;
}

// An entry of a walked folder: never through a link, and the file the
// listing gave.
Located locate_entry(const FileLocation& file, const fs::path& shown_name) {
  Located found;
  found.folder =
      FileDescriptor(retrying([&] { return ::fcntl(file.folder()->native(), F_DUPFD_CLOEXEC, 0); }));
  if (found.folder.get() < 0) throw EFCreateError(shown_name, errno);
  found.name = file.entry().native();
  found.file = open_at(found.folder.get(), found.name.c_str(), O_PATH | O_NOFOLLOW);
  if (found.file.get() < 0) {
    if (errno != ENOENT) throw EFCreateError(shown_name, errno);
    return found;
  }
  if (::fstat(found.file.get(), &found.info) != 0) throw EFCreateError(shown_name, errno);
  if (S_ISLNK(found.info.st_mode)) throw EFCreateError(shown_name, ELOOP);
  check_listed(file, found.info);
  return found;
}

// A descriptor alias leads where the kernel says, with no entry of its own.
Located locate_alias(const fs::path& target, const fs::path& shown_name) {
  Located found;
  found.file = open_at(AT_FDCWD, target.c_str(), O_PATH);
  if (found.file.get() < 0 || ::fstat(found.file.get(), &found.info) != 0) {
    throw EFCreateError(shown_name, errno);
  }
  return found;
}

// The located file opened again, for writing: by its entry, checked to be the
// same file, or through the kernel's name for its descriptor.
[[nodiscard]] FileDescriptor open_again(const Located& target, int flags, const fs::path& shown_name) {
  flags |= O_NOCTTY;
  FileDescriptor fd = target.folder.get() >= 0
                          ? open_at(target.folder.get(), target.name.c_str(), flags | O_NOFOLLOW)
                          : open_at(AT_FDCWD, descriptor_name(target.file.get()).c_str(), flags);
  if (fd.get() < 0) throw EFCreateError(shown_name, errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) throw EFCreateError(shown_name, errno);
  if (!same_file(opened, target.info)) throw EFCreateError(shown_name, EAGAIN);
  return fd;
}

// What `mode` access to the entry `name` in `folder` meets for this process,
// or 0: the kernel's answer, with ACLs and read-only file systems.
[[nodiscard]] int access_error(int folder, const char* name, int mode) noexcept {
  return ::faccessat(folder, name, mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

void set_temporary_files_named(bool named) {
  temporary_files_named.store(named, std::memory_order_relaxed);
}

void remove_temporary_file_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kCleanupSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kCleanupSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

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

// ---- Folders ----

Folder::Folder(const fs::path& name) : name_(name), handle_(-1) {
  handle_ = retrying([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (handle_ < 0) throw EFOpenError(name, errno);
}

Folder::Folder(const Folder& parent, const fs::path& entry) : name_(parent.name() / entry), handle_(-1) {
  handle_ = retrying([&] {
    return ::openat(parent.native(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (handle_ < 0) throw EFOpenError(name_, errno);
}

Folder::~Folder() {
  ::close(handle_);
}

FileIdentity Folder::identity() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) throw EFOpenError(name_, errno);
  return identity_from(info);
}

namespace {

[[nodiscard]] Folder::EntryType entry_type(mode_t mode) noexcept {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return Folder::EntryType::file;
    case S_IFDIR:
      return Folder::EntryType::folder;
    case S_IFLNK:
      return Folder::EntryType::symbolic_link;
    default:
      return Folder::EntryType::other;
  }
}

// Reads the entries of an open folder through a descriptor of its own, so
// that the folder's own descriptor keeps no position between listings.
class FolderListing {
 public:
  FolderListing(int folder, const fs::path& name) {
    const int fd = retrying([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) throw EFOpenError(name, errno);
    stream_ = ::fdopendir(fd);
    if (stream_ == nullptr) {
      const int error = errno;
      ::close(fd);
      throw EFOpenError(name, error);
    }
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing() { ::closedir(stream_); }
  [[nodiscard]] DIR* stream() const noexcept { return stream_; }

 private:
  DIR* stream_ = nullptr;
};

}  // namespace

std::vector<Folder::Entry> Folder::entries() const {
  const FolderListing listing(handle_, name_);
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(listing.stream());
    if (found == nullptr) {
      if (errno != 0) throw EFOpenError(name_, errno);
      return entries;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{fs::path(std::string(name)), EntryType::other, {}};
    // Files are looked at for their identity; the rest only where the
    // listing does not say what they are.
    if (found->d_type == DT_REG || found->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(handle_, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        throw EFOpenError(name_ / entry.name, errno);
      }
      entry.type = entry_type(info.st_mode);
      if (entry.type == EntryType::file) entry.identity = identity_from(info);
    } else {
      entry.type = found->d_type == DT_DIR   ? EntryType::folder
                   : found->d_type == DT_LNK ? EntryType::symbolic_link
                                             : EntryType::other;
    }
    entries.push_back(std::move(entry));
  }
}

FileReader::~FileReader() {
  ::close(file_);
}

std::size_t FileReader::read(char* buffer, std::size_t size) {
  const ssize_t got = read_fully(file_, buffer, size);
  if (got < 0) throw EFOpenError(name_, errno);
  return static_cast<std::size_t>(got);
}

// How the bytes reach the target; see file_access.h.
enum class Route { rename, in_place, stream };

struct ReplacementFile::State {
  fs::path shown_name;  // the caller's name, for messages
  Located target;
  bool exists = false;
  bool missing = false;  // an existing regular file was asked for, and there is none
  bool append = false;   // a regular file behind a descriptor alias
  Route route = Route::rename;
  bool started = false;  // the first write has set up where the bytes go
  bool committed = false;

  FileDescriptor temporary;           // the rename path's file beside the target
  std::string temporary_name;         // empty while it has no name (O_TMPFILE) or is gone
  bool anonymous = false;             // made without a name, which it gets only at commit
  std::optional<FileState> expected;  // what the target was when it was read
  int removal_slot = -1;              // where a signal handler finds the temporary file
  std::uint64_t opened_as = 0;        // when it was opened, among all temporary files
  std::uint64_t written = 0;
  std::uint64_t writeback_started = 0;

  Staging staging;        // the in-place and stream paths' waiting content
  FileDescriptor writer;  // the target, open for writing in place

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { discard(); }

  void open(const FileLocation& location, SaveTarget accepts);
  void choose_route();
  void start();
  void open_temporary();
  // A file without a name beside the target: false where the file system
  // cannot make one, or gives no way to name it later.
  [[nodiscard]] bool open_anonymous_temporary(mode_t mode);
  void open_named_temporary(mode_t mode, int& error);
  // Gives the file without a name its temporary name: false when it cannot.
  [[nodiscard]] bool name_temporary();
  // The target, held under `lock`, checked to be what was read. Nothing
  // when no read was given.
  [[nodiscard]] FileDescriptor hold_unchanged(short lock);
  void check_unchanged(int fd, short lock) const;
  void write(std::string_view bytes);
  void prepare_commit();
  void commit();
  void commit_rename();
  // Renames the temporary file, already durable, over the target: true when
  // it did, false when the folder refused and the content went in place.
  [[nodiscard]] bool rename_durable();
  void write_in_place();
  void write_stream();
  void remove_temporary() noexcept;
  void discard() noexcept;
};

void ReplacementFile::State::open(const FileLocation& location, SaveTarget accepts) {
  const fs::path& target_name = location.name();
  shown_name = target_name;
  const bool alias = location.folder() == nullptr && is_descriptor_alias(target_name);
  const bool only_regular = accepts == SaveTarget::existing_regular_file;
  if (alias && only_regular) throw EFCreateError(shown_name, ENOTSUP);
  if (location.folder() != nullptr) {
    target = locate_entry(location, shown_name);
  } else {
    target = alias ? locate_alias(target_name, shown_name) : locate(target_name, shown_name, accepts);
  }
  exists = target.file.get() >= 0;
  missing = only_regular && !exists;
  if (!exists) return;
  const mode_t type = target.info.st_mode & S_IFMT;
  if (type == S_IFDIR) throw EFCreateError(shown_name, EISDIR);
  if (type != S_IFREG && only_regular) throw EFCreateError(shown_name, ENOTSUP);
  if (type != S_IFREG || alias) {
    route = Route::stream;
    append = type == S_IFREG;
    return;
  }
  choose_route();
}

void ReplacementFile::State::choose_route() {
  const int folder = target.folder.get();
  const bool folder_writable = access_error(folder, ".", W_OK | X_OK) == 0;
  // A rename would lose the other links, could not be done, or could not give
  // the owner back (only a privileged process can).
  if (target.info.st_nlink > 1 || !folder_writable ||
      (::geteuid() != 0 && target.info.st_uid != ::geteuid())) {
    route = Route::in_place;
  }
  staging.spill_into(folder_writable ? folder : -1);
}

// Sets up where the bytes go, once, at the first write. A file that is only
// looked at, and found as it should be, needs no permission to write.
void ReplacementFile::State::start() {
  if (missing) throw EFCreateError(shown_name, ENOENT);
  if (exists && route != Route::stream) {
    // No write permission bit means read-only, for root too.
    if ((target.info.st_mode & 0222) == 0) throw EFCreateError(shown_name, EACCES);
    if (const int error = access_error(target.folder.get(), target.name.c_str(), W_OK)) {
      throw EFCreateError(shown_name, error);
    }
  }
  if (route == Route::rename) open_temporary();
  if (route == Route::in_place) writer = open_again(target, O_WRONLY, shown_name);
  started = true;
}

// Where the file system can, the temporary file has no name until commit():
// a process killed before then leaves nothing behind.
bool ReplacementFile::State::open_anonymous_temporary(mode_t mode) {
  temporary = open_at(target.folder.get(), ".", O_TMPFILE | O_RDWR, mode);
  if (temporary.get() < 0) return false;
  anonymous = true;
  opened_as = next_opened.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void ReplacementFile::State::open_named_temporary(mode_t mode, int& error) {
  const int folder = target.folder.get();
  error = EEXIST;
  const CleanupSignalsHeld held;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    const std::string name = detail::temporary_name_beside(target.name).native();
    temporary = open_at(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (temporary.get() >= 0) {
      temporary_name = name;
      opened_as = next_opened.fetch_add(1, std::memory_order_relaxed);
      removal_slot = arm_removal(folder, name);
      error = 0;
      if (removal_slot < 0) {
        remove_temporary();
        error = EMFILE;
      }
    } else {
      error = errno;
    }
  }
}

bool ReplacementFile::State::name_temporary() {
  const int folder = target.folder.get();
  const std::string source = descriptor_name(temporary.get());
  const CleanupSignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = detail::temporary_name_beside(target.name).native();
    if (::linkat(AT_FDCWD, source.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    removal_slot = arm_removal(folder, name);
    if (removal_slot < 0) {
      ::unlinkat(folder, name.c_str(), 0);
      return false;
    }
    temporary_name = name;
    anonymous = false;
    return true;
  }
  return false;
}

void ReplacementFile::State::open_temporary() {
  // A new file gets 0666 less the umask from the system; an existing one its own bits.
  const mode_t mode = exists ? S_IRUSR | S_IWUSR : 0666;
  int error = 0;
  if (temporary_files_named.load(std::memory_order_relaxed)) {
    open_named_temporary(mode, error);
  } else if (!open_anonymous_temporary(mode)) {
    error = errno;
    // A file system without O_TMPFILE gets a named file; a folder that
    // refuses a new file refuses it either way.
    if (error != EACCES && error != EPERM && error != EROFS) open_named_temporary(mode, error);
  }
  if (error != 0) {
    // A folder that lets us write the file but not add one beside it.
    if (exists && (error == EACCES || error == EPERM)) {
      route = Route::in_place;
      staging.spill_into(-1);
      return;
    }
    throw EFCreateError(shown_name, error);
  }
  if (exists && !give_everything_of(temporary.get(), target.file.get(), target.info)) {
    remove_temporary();
    route = Route::in_place;
  }
}

void ReplacementFile::State::write(std::string_view bytes) {
  if (!started) start();
  if (route != Route::rename) return staging.append(bytes, shown_name);
  write_all(temporary.get(), bytes, shown_name);
  written += bytes.size();
  // Large files: start writing back to disk now, so that the final fsync has
  // little left to wait for while the caller goes on encoding.
  if (written - writeback_started >= writeback_step) {
    ::sync_file_range(temporary.get(), static_cast<off_t>(writeback_started),
                      static_cast<off_t>(written - writeback_started), SYNC_FILE_RANGE_WRITE);
    writeback_started = written;
  }
}

void ReplacementFile::State::commit() {
  prepare_commit();
  switch (route) {
    case Route::rename:
      commit_rename();
      break;
    case Route::in_place:
      write_in_place();
      break;
    case Route::stream:
      write_stream();
      break;
  }
  committed = true;
}

void ReplacementFile::State::prepare_commit() {
  if (committed) throw EWriteError(shown_name, EBADF);
  if (!started) start();
}

void ReplacementFile::State::commit_rename() {
  if (::fsync(temporary.get()) != 0) throw EWriteError(shown_name, errno);
  if (rename_durable()) sync_folder(target.folder.get());
}

FileDescriptor ReplacementFile::State::hold_unchanged(short lock) {
  if (!expected) return FileDescriptor();
  FileDescriptor fd =
      open_at(target.folder.get(), target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ELOOP) throw EFileChanged(shown_name, EFileChanged::Why::changed);
    throw EFCreateError(shown_name, errno);
  }
  check_unchanged(fd.get(), lock);
  return fd;
}

void ReplacementFile::State::check_unchanged(int fd, short lock) const {
  if (!expected) return;
  if (!lock_whole_file(fd, lock)) throw EFileChanged(shown_name, EFileChanged::Why::locked);
  struct stat now {};
  struct stat entry {};
  if (::fstat(fd, &now) != 0) throw EFCreateError(shown_name, errno);
  // The name must still lead to the file held: one renamed over it meanwhile
  // would otherwise be left as it is while its old content got ours.
  const bool entry_same =
      ::fstatat(target.folder.get(), target.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(entry, now);
  if (!entry_same || state_from(now) != *expected) throw EFileChanged(shown_name, EFileChanged::Why::changed);
}

bool ReplacementFile::State::rename_durable() {
  const int folder = target.folder.get();
  // Held until the rename is done: no save in place by another run of ours
  // can be under way meanwhile.
  FileDescriptor held = hold_unchanged(F_RDLCK);
  const bool named = !anonymous || name_temporary();
  if (!named || ::renameat(folder, temporary_name.c_str(), folder, target.name.c_str()) != 0) {
    const int error = named ? errno : EPERM;
    held.reset();
    if (!exists || !rename_refused(error)) throw EFCreateError(shown_name, error);
    // The content is whole in the temporary file: it goes in place from there.
    staging.adopt(std::move(temporary), written);
    route = Route::in_place;
    writer = open_again(target, O_WRONLY, shown_name);
    write_in_place();
    remove_temporary();
    return false;
  }
  disarm_removal(removal_slot);
  temporary_name.clear();
  temporary.reset();
  return true;
}

void ReplacementFile::State::write_in_place() {
  const int fd = writer.get();
  check_unchanged(fd, F_WRLCK);
  const std::uint64_t size = staging.size();
  // The space is taken before the first byte changes, so that a full disk
  // leaves the file as it was. The old size stays until the bytes are in.
  if (size > 0 &&
      retrying([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)); }) != 0 &&
      errno != EOPNOTSUPP) {
    throw EWriteError(shown_name, errno);
  }
  staging.copy_to(fd, shown_name);
  // From here only the truncation stands between a torn file and a whole
  // one: a failure gets one more try.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    throw EWriteError(shown_name, errno);
  }
  if (::fsync(fd) != 0) throw EWriteError(shown_name, errno);
  if (::close(writer.release()) != 0) throw EWriteError(shown_name, errno);
}

void ReplacementFile::State::write_stream() {
  // Opened only now: a pipe waits for its reader, a device may act on opening.
  FileDescriptor fd = open_again(target, O_WRONLY | (append ? O_APPEND : 0), shown_name);
  staging.copy_to(fd.get(), shown_name);
  // Pipes and terminals cannot sync, and need not.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError(shown_name, errno);
  if (::close(fd.release()) != 0) throw EWriteError(shown_name, errno);
}

void ReplacementFile::State::remove_temporary() noexcept {
  temporary.reset();
  if (!temporary_name.empty()) ::unlinkat(target.folder.get(), temporary_name.c_str(), 0);
  // Only now: a signal before the removal still finds the file.
  disarm_removal(removal_slot);
  temporary_name.clear();
}

void ReplacementFile::State::discard() noexcept {
  remove_temporary();
  if (committed || !target.created) return;
  // The file made through a link goes again, if it is still ours and empty.
  struct stat now {};
  if (::fstatat(target.folder.get(), target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(now, target.info) && now.st_size == 0 && now.st_uid == ::geteuid()) {
    ::unlinkat(target.folder.get(), target.name.c_str(), 0);
  }
  target.created = false;
}

ReplacementFile::ReplacementFile(const FileLocation& target, SaveTarget accepts)
    : state_(std::make_unique<State>()) {
  state_->open(target, accepts);
}

void ReplacementFile::expect_unchanged(const FileState& read) {
  state_->expected = read;
}

ReplacementFile::ReplacementFile(ReplacementFile&&) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&&) noexcept = default;

ReplacementFile::~ReplacementFile() = default;

void ReplacementFile::write(std::string_view bytes) {
  if (state_->committed) throw EWriteError(state_->shown_name, EBADF);
  state_->write(bytes);
}

void ReplacementFile::commit() {
  state_->commit();
}

// ---- Committing a batch ----
//
// Measured on ext4 for 10,000 new files of 4 KB: one syncfs() for the lot took
// 0.15 to 0.2 s, one fsync() each 36 s; in batches of 128, syncfs() about 4 ms
// a batch and one fsync() each about 70 ms, even with write-back started for
// all first. So the temporary files of a batch are made durable with one
// syncfs() for each file system, and a file system that holds one of them
// only syncs that file. syncfs() also writes back what other programs left
// dirty on that file system, which a busy disk makes slower, never wrong.

// The helpers take a save's state as a parameter of their template: only
// SaveBatch may name its type.
namespace {

// The temporary files of `saves` made durable together. Each save whose file
// is not known to be on disk gets its error in `errors`.
template <class Save>
void make_durable(const std::vector<Save*>& saves, std::vector<std::exception_ptr>& errors) {
  std::map<dev_t, std::vector<std::size_t>> by_device;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    struct stat info {};
    if (::fstat(saves[i]->temporary.get(), &info) != 0) {
      errors[i] = std::make_exception_ptr(EWriteError(saves[i]->shown_name, errno));
      continue;
    }
    by_device[info.st_dev].push_back(i);
  }
  for (const auto& [device, group] : by_device) {
    // syncfs() reports what failed since its descriptor was opened: the
    // earliest one covers every file of the group.
    const auto first = std::ranges::min(group, {}, [&](std::size_t i) { return saves[i]->opened_as; });
    if (group.size() > 1 && syncfs_reports_errors() && ::syncfs(saves[first]->temporary.get()) == 0) continue;
    // One file, or a sync that failed: each file on its own says whether it
    // is on disk, and only those that are not fail.
    for (const std::size_t i : group) {
      if (::fsync(saves[i]->temporary.get()) != 0) {
        errors[i] = std::make_exception_ptr(EWriteError(saves[i]->shown_name, errno));
      }
    }
  }
}

// The saves of the rename path committed together: all temporary files made
// durable, then renamed, then each folder synced once.
template <class Save>
void commit_renames(const std::vector<Save*>& saves, std::vector<std::exception_ptr>& errors) {
  make_durable(saves, errors);
  std::map<std::pair<dev_t, ino_t>, int> folders;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    if (errors[i]) continue;
    try {
      Save& save = *saves[i];
      const bool renamed = save.rename_durable();
      save.committed = true;
      struct stat folder {};
      if (renamed && ::fstat(save.target.folder.get(), &folder) == 0) {
        folders.emplace(std::pair(folder.st_dev, folder.st_ino), save.target.folder.get());
      }
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  for (const auto& [identity, folder] : folders) sync_folder(folder);
}

}  // namespace

std::vector<std::exception_ptr> SaveBatch::commit() {
  std::vector<ReplacementFile> saves = std::exchange(state_->saves, {});
  state_->saves.reserve(kMaxSaves);
  std::vector<std::exception_ptr> errors(saves.size());
  const auto recording = [&](std::size_t i, auto step) {
    try {
      step(*saves[i].state_);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::size_t> renames;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    recording(i, [](ReplacementFile::State& save) { save.prepare_commit(); });
    if (!errors[i] && saves[i].state_->route == Route::rename) renames.push_back(i);
  }
  // One rename alone is committed as it would be without a batch.
  if (renames.size() < 2) renames.clear();
  for (std::size_t i = 0; i < saves.size(); ++i) {
    if (errors[i] || std::ranges::find(renames, i) != renames.end()) continue;
    recording(i, [](ReplacementFile::State& save) { save.commit(); });
  }
  if (renames.empty()) return errors;
  std::vector<ReplacementFile::State*> together(renames.size());
  std::ranges::transform(renames, together.begin(), [&](std::size_t i) { return saves[i].state_.get(); });
  std::vector<std::exception_ptr> renames_errors(renames.size());
  commit_renames(together, renames_errors);
  for (std::size_t k = 0; k < renames.size(); ++k) errors[renames[k]] = renames_errors[k];
  return errors;
}

}  // namespace scripttext
