// Saving on Windows.
//
// Saving takes one of three paths, chosen when the ReplacementFile is made;
// the file that gets the bytes is made or opened at the first write:
//
// 1. A new target, or an existing file on a disk: the bytes go to a new file
//    ".<name>.qv-XXXXXX" (".qv-XXXXXX" when that is too long for one name) in
//    the target's folder, created with CREATE_NEW and no sharing. Each
//    WriteFile must store all it was given. commit() runs FlushFileBuffers,
//    closes the file and puts it in the target's place:
//    - an existing target: ReplaceFileW, so that the target keeps its ACL,
//      attributes, streams and creation time; where the file system cannot do
//      that, MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
//      with the attributes copied over (the ACL is then the folder's);
//    - a new target: MoveFileExW with the same flags.
//    While another program (an indexer, a virus scanner) holds the target,
//    the swap is tried again for a few hundred milliseconds.
//    After a crash at any moment the target holds its old content or the
//    whole new one, never a mix: the new content is on disk before the swap,
//    and the swap is a rename that the file system logs. At worst the
//    temporary file is left beside the target. A crash just after
//    ReplaceFileW returned may still bring back the old content; MoveFileExW
//    returns only once the rename is on disk.
//    On any failure the temporary file is deleted and the target untouched.
// 2. A device or a pipe (NUL, CON, \\.\pipe\..., any \\.\ name, anything that
//    GetFileType does not call a disk file): opened with OPEN_EXISTING and
//    written in place as the bytes come, never flushed. After a crash it has
//    what reached it. SaveTarget::existing_regular_file refuses it with
//    ERROR_NOT_SUPPORTED.
// 3. A folder, or a file with FILE_ATTRIBUTE_READONLY: refused with
//    EFCreateError (ERROR_ACCESS_DENIED) before anything is written; the
//    folder when the ReplacementFile is made, the file at the first write.
//
// A save that rewrites what it read. Readers of a file on a disk share it
// for reading only and hold a shared LockFileEx lock on all of it; commit()
// opens the target again, takes an exclusive lock without waiting, and goes
// on only while size, last write, change time and identity are those of the
// read. So two runs of ours never interleave on one file, by whatever name
// each reached it: the second is refused (locked), never waited for. An edit,
// a replacement or a removal by any other program since the read fails the
// save (changed) and leaves the file as that program left it. The lock is
// held across ReplaceFileW where the system lets a file still open be
// replaced (Wine does), and given up for the next try where it does not.
// Locks on Windows bind every ReadFile and WriteFile, so what neither the
// lock nor the check can stop is a write they do not see: through a mapped
// view of the file, or in the moment between giving the lock up and the
// swap. That write is then lost with the old file.
//
// The temporary file is hidden while it waits, and shared for deletion only,
// so that the console's handler (remove_temporary_file_on_signals) can
// delete it on Ctrl+C, Ctrl+Break or the console's closing while a save
// still holds it.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_win32_internal.h"
#include "scripttext/files/file_names.h"
#include "scripttext/files/pending_temporary_files_win32_internal.h"

namespace scripttext {

using namespace detail;

namespace {

// Waits between attempts to swap in a file that another program holds.
constexpr DWORD kRetryDelaysMs[] = {10, 20, 40, 80, 150};
// What a replaced file passes on to its new content. The archive bit is set
// anyway: the content has changed.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

void write_all(HANDLE file, std::string_view bytes, const fs::path& shown_name) {
  while (!bytes.empty()) {
    const auto asked = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), asked, &written, nullptr))
      throw EWriteError(shown_name, last_error());
    // A write that stores less and names no reason: the disk is full.
    if (written != asked) throw EWriteError(shown_name, ERROR_DISK_FULL);
    bytes.remove_prefix(asked);
  }
}

// Another program holds the file for a moment; trying again may succeed.
[[nodiscard]] bool is_transient(DWORD error) noexcept {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// ReplaceFileW cannot work here (a file system without it), or the target
// went away meanwhile: a plain move must do.
[[nodiscard]] bool needs_plain_move(DWORD error) noexcept {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_FILE_NOT_FOUND;
}

// `before_retry` runs before every attempt but the first.
template <class Attempt, class BeforeRetry>
[[nodiscard]] DWORD with_retries(Attempt attempt, BeforeRetry before_retry) {
  DWORD error = attempt();
  for (const DWORD delay : kRetryDelaysMs) {
    if (!is_transient(error)) break;
    before_retry();
    ::Sleep(delay);
    error = attempt();
  }
  return error;
}

[[nodiscard]] DWORD error_unless(BOOL succeeded) noexcept {
  return succeeded ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace

struct ReplacementFile::State {
  FileLocation location;      // the caller's: its name for messages, and the folder it holds
  std::wstring content;       // the file that gets the bytes, as the system is called with it
  std::wstring full_content;  // its full name, which the temporary file is named after
  std::wstring temporary;     // likewise; empty when written in place
  int removal_slot = -1;      // where the console's handler finds the temporary file
  Handle file;
  Handle checked;  // the target, locked while it is checked and swapped
  std::optional<FileState> expected;
  bool in_place = false;   // a device or a pipe
  bool missing = false;    // an existing regular file was asked for, and there is none
  bool read_only = false;  // refused at the first write: a file only looked at may be read-only
  bool replaces = false;   // an existing file is replaced
  DWORD attributes = 0;    // the replaced file's
  bool committed = false;

  explicit State(FileLocation target) : location(std::move(target)) {}
  [[nodiscard]] const fs::path& shown_name() const noexcept { return location.name(); }
  void open(SaveTarget accepts);
  [[nodiscard]] Handle look_at_target(bool only_regular);
  void start();
  void open_in_place();
  void open_temporary();
  [[nodiscard]] DWORD create_temporary(const std::wstring& name);
  void write(std::string_view bytes) {
    if (!file) start();
    write_all(file.get(), bytes, shown_name());
  }
  void commit();
  void check_unchanged();
  [[nodiscard]] Handle open_target(DWORD& error) const;
  [[nodiscard]] DWORD swap_in();
  [[nodiscard]] DWORD replace() const;
  [[nodiscard]] DWORD move() const;
  void discard() noexcept;
};

// Opening for attributes only takes no share of the file from anyone. An
// entry of a held folder is looked at through the folder, and refused when it
// has become a link. Invalid when there is no such file.
Handle ReplacementFile::State::look_at_target(bool only_regular) {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD error = ERROR_SUCCESS;
  Handle existing;
  if (const Folder* folder = location.folder()) {
    existing = open_entry(folder->native(), location.entry(), FILE_READ_ATTRIBUTES, kAll, 0, error);
    if (!existing && error == ERROR_CANT_ACCESS_FILE)
      throw EFCreateError(shown_name(), static_cast<int>(error));
  } else {
    existing = Handle(::CreateFileW(content.c_str(), FILE_READ_ATTRIBUTES, kAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    error = ::GetLastError();
  }
  if (!existing) {
    // A file that is rewritten has just been read: the reading says that it is not there, or
    // that no file can have its name (a wildcard that matched nothing).
    missing = only_regular &&
              (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME);
    if (error != ERROR_FILE_NOT_FOUND && !missing) throw EFCreateError(shown_name(), static_cast<int>(error));
  }
  return existing;
}

// Only looks: the file that gets the bytes is opened or made at the first write.
void ReplacementFile::State::open(SaveTarget accepts) {
  const bool only_regular = accepts == SaveTarget::existing_regular_file;
  const std::wstring full = full_name(location.name());
  content = system_form(full);
  full_content = full;
  in_place = location.folder() == nullptr && is_device_name(full);
  if (in_place && only_regular) throw EFCreateError(shown_name(), ERROR_NOT_SUPPORTED);
  if (in_place) return;

  const Handle existing = look_at_target(only_regular);
  if (!existing) return;
  if (::GetFileType(existing.get()) != FILE_TYPE_DISK) {
    if (only_regular) throw EFCreateError(shown_name(), ERROR_NOT_SUPPORTED);
    in_place = true;
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(existing.get(), &info)) throw EFCreateError(shown_name(), last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw EFCreateError(shown_name(), ERROR_ACCESS_DENIED);
  if (location.listed() != FileIdentity{} && identity_from(info) != location.listed()) {
    throw EFileChanged(shown_name(), EFileChanged::Why::changed);
  }
  read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  replaces = true;
  attributes = info.dwFileAttributes;
  if (location.folder() != nullptr) return;
  // A name that the user gave as a symbolic link is written through: the
  // file it leads to is replaced.
  const DWORD own_attributes = ::GetFileAttributesW(content.c_str());
  const bool is_link =
      own_attributes != INVALID_FILE_ATTRIBUTES && (own_attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  full_content = is_link ? final_name(existing.get(), full) : full;
  content = system_form(full_content);
}

void ReplacementFile::State::start() {
  if (missing) throw EFCreateError(shown_name(), ERROR_FILE_NOT_FOUND);
  if (read_only) throw EFCreateError(shown_name(), ERROR_ACCESS_DENIED);
  if (in_place) return open_in_place();
  open_temporary();
}

void ReplacementFile::State::open_in_place() {
  file = Handle(::CreateFileW(content.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!file) throw EFCreateError(shown_name(), last_error());
}

// Hidden while it is pending, so that it does not show among the scripts;
// no one else may read or write it, but the console's handler may delete it.
DWORD ReplacementFile::State::create_temporary(const std::wstring& name) {
  set_slot(pending_slots[removal_slot], name);
  file = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!file) return ::GetLastError();
  temporary = name;
  if (!interrupted.load()) return ERROR_SUCCESS;
  discard();
  return ERROR_OPERATION_ABORTED;
}

void ReplacementFile::State::open_temporary() {
  removal_slot = take_slot();
  if (removal_slot < 0) throw EFCreateError(shown_name(), ERROR_TOO_MANY_OPEN_FILES);
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    error = create_temporary(system_form(detail::temporary_name_beside(full_content).native()));
  }
  if (error == ERROR_SUCCESS) return;
  free_slot(removal_slot);
  throw EFCreateError(shown_name(), static_cast<int>(error));
}

void ReplacementFile::State::commit() {
  if (!file) start();
  if (temporary.empty()) {
    // Devices and pipes cannot flush, and need not.
    if (!::CloseHandle(file.release())) throw EWriteError(shown_name(), last_error());
    committed = true;
    return;
  }
  try {
    if (!::FlushFileBuffers(file.get())) throw EWriteError(shown_name(), last_error());
    if (!::CloseHandle(file.release())) throw EWriteError(shown_name(), last_error());
    if (expected) check_unchanged();
    const DWORD error = swap_in();
    if (error != ERROR_SUCCESS) throw EFCreateError(shown_name(), static_cast<int>(error));
  } catch (...) {
    discard();
    throw;
  }
  close_locked(checked);
  committed = true;
  temporary.clear();
  free_slot(removal_slot);
}

// The target, opened again to be checked. An entry of a held folder is
// opened through it, never through a link.
Handle ReplacementFile::State::open_target(DWORD& error) const {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (const Folder* folder = location.folder()) {
    return open_entry(folder->native(), location.entry(), GENERIC_READ, kAll, FILE_NON_DIRECTORY_FILE, error);
  }
  Handle target(::CreateFileW(content.c_str(), GENERIC_READ, kAll, nullptr, OPEN_EXISTING, 0, nullptr));
  error = ::GetLastError();
  return target;
}

// The target must still be the file that was read. It stays locked until it
// has been swapped, so that no other run of ours reads or saves it meanwhile.
void ReplacementFile::State::check_unchanged() {
  DWORD error = ERROR_SUCCESS;
  checked = open_target(error);
  if (!checked) {
    const bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    // Removed, or replaced by a link, since it was read.
    if (gone || error == ERROR_CANT_ACCESS_FILE) throw EFileChanged(shown_name(), EFileChanged::Why::changed);
    throw EFCreateError(shown_name(), static_cast<int>(error));
  }
  if (!lock_whole(checked.get(), LOCKFILE_EXCLUSIVE_LOCK)) {
    checked.reset();
    throw EFileChanged(shown_name(), EFileChanged::Why::locked);
  }
  FileState now;
  if (!read_state(checked.get(), now)) throw EFCreateError(shown_name(), last_error());
  if (now != *expected) throw EFileChanged(shown_name(), EFileChanged::Why::changed);
}

DWORD ReplacementFile::State::swap_in() {
  // The temporary file is hidden; the new content keeps what the replaced
  // file had. ReplaceFileW passes the attributes on by itself; Wine's does
  // not, and a plain move never does, so they are set on the new content
  // first.
  const DWORD kept = replaces ? attributes & kKeptAttributes : 0;
  if (!::SetFileAttributesW(temporary.c_str(), kept | FILE_ATTRIBUTE_ARCHIVE)) return ::GetLastError();
  // The lock is held across the swap where the system lets a file still
  // open be replaced; where it does not, it is given up for the next try.
  const auto release = [this] { close_locked(checked); };
  if (!replaces) return with_retries([this] { return move(); }, release);
  const DWORD error = with_retries([this] { return replace(); }, release);
  return needs_plain_move(error) ? with_retries([this] { return move(); }, release) : error;
}

DWORD ReplacementFile::State::replace() const {
  // Asked first, with the access that the swap needs: when another program
  // holds the target, Wine's ReplaceFileW leaves a stray file behind.
  Handle target(::CreateFileW(content.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  if (!target) return ::GetLastError();
  target.reset();
  return error_unless(::ReplaceFileW(content.c_str(), temporary.c_str(), nullptr,
                                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                                     nullptr));
}

DWORD ReplacementFile::State::move() const {
  return error_unless(
      ::MoveFileExW(temporary.c_str(), content.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

void ReplacementFile::State::discard() noexcept {
  close_locked(checked);
  file.reset();
  if (!temporary.empty() && !committed) ::DeleteFileW(temporary.c_str());
  temporary.clear();
  // Only now: an interrupt before the deletion still finds the file.
  free_slot(removal_slot);
}

ReplacementFile::ReplacementFile(const FileLocation& target, SaveTarget accepts)
    : state_(std::make_unique<State>(target)) {
  state_->open(accepts);
}

ReplacementFile::ReplacementFile(ReplacementFile&&) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&&) noexcept = default;

ReplacementFile::~ReplacementFile() {
  if (state_ && !state_->committed) state_->discard();
}

void ReplacementFile::write(std::string_view bytes) {
  if (state_->committed) throw EWriteError(state_->shown_name(), ERROR_INVALID_HANDLE);
  state_->write(bytes);
}

void ReplacementFile::commit() {
  if (state_->committed) throw EWriteError(state_->shown_name(), ERROR_INVALID_HANDLE);
  state_->commit();
}

void ReplacementFile::expect_unchanged(const FileState& read) {
  state_->expected = read;
}

}  // namespace scripttext
