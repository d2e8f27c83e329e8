// Saving on POSIX: the three paths of a ReplacementFile (renamed over the
// target, written in place, streamed to a device or a pipe).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_posix_internal.h"
#include "scripttext/files/file_names.h"
#include "scripttext/files/pending_temporary_files_posix_internal.h"
#include "scripttext/files/posix_retry.h"
#include "scripttext/files/replacement_file_posix_internal.h"

namespace scripttext::detail {
namespace {

// How much a new file may hold before its writeback to disk is started.
constexpr std::uint64_t writeback_step = 8 << 20;

[[nodiscard]] bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's own name for an open descriptor, which leads to its file even
// when the descriptor was opened with O_PATH.
[[nodiscard]] std::string descriptor_name(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

[[nodiscard]] FileDescriptor open_at(int folder, const char* name, int flags, mode_t mode = 0) {
  return FileDescriptor(retrying([&] { return ::openat(folder, name, flags | O_CLOEXEC, mode); }));
}

}  // namespace

void write_all(int fd, std::string_view bytes, const fs::path& shown_name) {
  while (!bytes.empty()) {
    const ssize_t written = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) throw EWriteError(shown_name, errno);
    // A write that stores nothing and names no reason: the disk is full.
    if (written == 0) throw EWriteError(shown_name, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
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

void sync_folder(int folder) {
  // The rename is done; a file system that cannot sync folders is no failure.
  const FileDescriptor fd = open_at(folder, ".", O_RDONLY | O_DIRECTORY);
  if (fd.get() >= 0) ::fsync(fd.get());
}

namespace {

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

[[nodiscard]] FileDescriptor open_folder(const fs::path& folder, const fs::path& shown_name) {
  FileDescriptor fd = open_at(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY);
  if (fd.get() < 0) throw EFCreateError(shown_name, errno);
  return fd;
}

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

// The test seam: temporary files named from the start.
std::atomic<bool> temporary_files_named = false;

// Counts the temporary files opened, so that a batch knows which came first.
std::atomic<std::uint64_t> next_opened = 0;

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
}  // namespace scripttext::detail

namespace scripttext {

using namespace detail;

void set_temporary_files_named(bool named) {
  temporary_files_named.store(named, std::memory_order_relaxed);
}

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

}  // namespace scripttext
