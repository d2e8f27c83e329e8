// Windows file access: reading whole files or pieces, and safe replacement.
//
// Names. Every name is expanded by GetFullPathNameW first; a name that begins
// with \\?\ or \\.\ is taken exactly as given. A full name longer than
// MAX_PATH - 1 goes to the system with \\?\ (\\?\UNC\ for a share) in front;
// messages show the full name without that prefix.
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
// Folders and locations. A folder being walked is held open without
// FILE_SHARE_DELETE, and its entries are listed through that handle and
// opened relative to it (NtCreateFile with the folder as root), with
// FILE_OPEN_REPARSE_POINT: a symbolic link, a junction or a mount point is
// refused (ERROR_CANT_ACCESS_FILE), and a file whose identity (volume serial
// number, file index) is not the listing's is another file (EFileChanged).
// The temporary file of a save through a location is made by name in the
// held folder, which no program can rename meanwhile.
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
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/file_access.h"
#include "scripttext/file_names.h"
#include "scripttext/save_batch_internal.h"

namespace scripttext {
namespace {

namespace fs = std::filesystem;

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// The longest name of one entry that the system is asked for: more would not
// fit the count of bytes it takes a name with.
constexpr std::size_t kMaxEntryUnits = 32767;
// The longest full name that the system takes without \\?\ in front.
constexpr std::size_t kMaxPlainName = MAX_PATH - 1;
// The system's own message texts are cut at this many UTF-16 units.
constexpr DWORD kMaxMessage = 256;
// Waits between attempts to swap in a file that another program holds.
constexpr DWORD kRetryDelaysMs[] = {10, 20, 40, 80, 150};
// What a replaced file passes on to its new content. The archive bit is set
// anyway: the content has changed.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

[[nodiscard]] int last_error() noexcept {
  return static_cast<int>(::GetLastError());
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~Handle() { reset(); }
  explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset() noexcept {
    if (*this) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

[[nodiscard]] bool is_separator(wchar_t c) noexcept {
  return c == L'\\' || c == L'/';
}

// \\?\: the system takes the rest as it is, with no expansion at all.
[[nodiscard]] bool is_verbatim_name(std::wstring_view name) noexcept {
  return name.starts_with(LR"(\\?\)");
}

// \\.\ (or //./): the device namespace, where pipes and devices live.
[[nodiscard]] bool is_device_name(std::wstring_view name) noexcept {
  return name.size() >= 4 && is_separator(name[0]) && is_separator(name[1]) && name[2] == L'.' &&
         is_separator(name[3]);
}

// The name as GetFullPathNameW expands it against the current folder.
[[nodiscard]] std::wstring full_name(const fs::path& file_name) {
  const std::wstring& given = file_name.native();
  if (given.empty() || is_verbatim_name(given) || is_device_name(given)) return given;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return given;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the room needed, with the terminating zero
  }
}

// The form of a full name that the system is called with.
[[nodiscard]] std::wstring system_form(std::wstring full) {
  if (full.size() <= kMaxPlainName || is_verbatim_name(full) || is_device_name(full)) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  const bool has_drive = full.size() >= 3 && full[1] == L':' && full[2] == L'\\';
  return has_drive ? LR"(\\?\)" + full : full;
}

[[nodiscard]] std::wstring system_name(const fs::path& file_name) {
  return system_form(full_name(file_name));
}

// The file a symbolic link leads to, by the open handle; the link's own name
// when the system cannot tell.
[[nodiscard]] std::wstring final_name(HANDLE file, std::wstring link) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return link;
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(length);
  }
}

// 100 ns steps from 1601, where the system counts file times from, to 1970.
constexpr std::int64_t kStepsTo1970 = 116'444'736'000'000'000;

// A file time in ns since 1970, as POSIX counts; saturated where that does not fit.
[[nodiscard]] std::int64_t ns_since_1970(std::int64_t steps) noexcept {
  constexpr std::int64_t kLimit = INT64_MAX / 100;
  if (steps < INT64_MIN + kStepsTo1970) return -kLimit * 100;
  return std::clamp(steps - kStepsTo1970, -kLimit, kLimit) * 100;
}

[[nodiscard]] std::int64_t steps_of(FILETIME time) noexcept {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

[[nodiscard]] FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// What an open file is now. False with the system's error set.
[[nodiscard]] bool read_state(HANDLE file, FileState& state, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  state.identity = identity_from(info);
  state.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  state.modified_ns = ns_since_1970(steps_of(info.ftLastWriteTime));
  // The change time moves with metadata too (attributes, a rename over the
  // file); a file system that does not keep it has the last write only.
  FILE_BASIC_INFO basic{};
  state.changed_ns = ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
                         ? ns_since_1970(basic.ChangeTime.QuadPart)
                         : state.modified_ns;
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

// Locks the whole file without waiting, shared or (LOCKFILE_EXCLUSIVE_LOCK)
// exclusive. False only when another handle holds a lock in the way: a file
// system without locks goes on unlocked.
[[nodiscard]] bool lock_whole(HANDLE file, DWORD flags) noexcept {
  OVERLAPPED whole{};
  if (::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) return true;
  return ::GetLastError() != ERROR_LOCK_VIOLATION;
}

// Given up before the handle closes: the system frees the locks of a closed
// handle only when it gets round to it. Fails harmlessly when none is held.
void unlock_whole(HANDLE file) noexcept {
  OVERLAPPED whole{};
  ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
}

void close_locked(Handle& file) noexcept {
  if (file) unlock_whole(file.get());
  file.reset();
}

// A link in the sense of a name that leads elsewhere: a symbolic link, a
// junction, a mount point. Other reparse points (a file kept in the cloud, a
// deduplicated one) are the file itself, presented by their drivers. A tag
// the listing did not give counts as a link.
[[nodiscard]] bool is_link_tag(DWORD tag) noexcept {
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}

// The entry `entry` of the open folder `folder`, found by the system in that
// folder alone, whatever has happened to the names above it. No link is
// followed unless `options` lacks FILE_OPEN_REPARSE_POINT. Invalid on
// failure, with `error` set.
[[nodiscard]] Handle open_in_folder(HANDLE folder, const fs::path& entry, ACCESS_MASK access, ULONG sharing,
                                    ULONG options, DWORD& error) {
  const std::wstring& name = entry.native();
  if (name.empty() || name.size() > kMaxEntryUnits || entry.has_parent_path()) {
    error = ERROR_INVALID_NAME;
    return Handle();
  }
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  UNICODE_STRING unicode{bytes, bytes, const_cast<wchar_t*>(name.data())};
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE opened = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status_block, nullptr, 0, sharing,
                     FILE_OPEN, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    error = ::RtlNtStatusToDosError(status);
    return Handle();
  }
  return Handle(opened);
}

// An entry of an open folder, refused (ERROR_CANT_ACCESS_FILE) when it is a
// link; any other reparse point is opened again through its driver, and must
// still be the same file.
[[nodiscard]] Handle open_entry(HANDLE folder, const fs::path& entry, ACCESS_MASK access, ULONG sharing,
                                ULONG options, DWORD& error) {
  Handle file = open_in_folder(folder, entry, access | FILE_READ_ATTRIBUTES, sharing,
                               options | FILE_OPEN_REPARSE_POINT, error);
  if (!file) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    error = ::GetLastError();
    return Handle();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return file;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) tag.ReparseTag = 0;
  error = ERROR_CANT_ACCESS_FILE;
  if (is_link_tag(tag.ReparseTag)) return Handle();
  file.reset();
  Handle again = open_in_folder(folder, entry, access | FILE_READ_ATTRIBUTES, sharing, options, error);
  if (!again) return again;
  BY_HANDLE_FILE_INFORMATION now{};
  if (!::GetFileInformationByHandle(again.get(), &now) || identity_from(now) != identity_from(info)) {
    return Handle();
  }
  return again;
}

// What a reader takes besides files on a disk.
enum class Accepts { disk_files, pipes_too };

// Others may go on reading the file, but not writing it, so it cannot grow
// while it is read.
[[nodiscard]] Handle open_reading_handle(const FileLocation& location) {
  DWORD error = ERROR_SUCCESS;
  if (const Folder* folder = location.folder()) {
    Handle file = open_entry(folder->native(), location.entry(), GENERIC_READ, FILE_SHARE_READ,
                             FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, error);
    if (!file) throw EFOpenError(location.name(), static_cast<int>(error));
    return file;
  }
  // A folder fails here with ERROR_ACCESS_DENIED.
  Handle file(::CreateFileW(system_name(location.name()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) throw EFOpenError(location.name(), last_error());
  return file;
}

struct OpenedForReading {
  Handle file;
  FileState state;  // for a file on a disk
};

// A file on a disk is checked to be what the listing gave and locked shared
// for as long as it is read.
OpenedForReading open_for_reading(const FileLocation& location, Accepts accepts) {
  OpenedForReading opened{open_reading_handle(location), {}};
  const fs::path& name = location.name();
  // A device (NUL, CON, a serial port) may never end; a pipe may never send.
  const DWORD type = ::GetFileType(opened.file.get());
  const bool taken = type == FILE_TYPE_DISK || (type == FILE_TYPE_PIPE && accepts == Accepts::pipes_too);
  if (!taken) throw EFOpenError(name, ERROR_NOT_SUPPORTED);
  if (type != FILE_TYPE_DISK) return opened;
  if (!read_state(opened.file.get(), opened.state)) throw EFOpenError(name, last_error());
  if (location.listed() != FileIdentity{} && opened.state.identity != location.listed()) {
    throw EFileChanged(name, EFileChanged::Why::changed);
  }
  if (!lock_whole(opened.file.get(), 0)) throw EFileChanged(name, EFileChanged::Why::locked);
  return opened;
}

// A pipe whose other end has closed or hung up has ended.
[[nodiscard]] bool is_end_of_stream(DWORD error) noexcept {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_HANDLE_EOF;
}

// Reads until `size` bytes are in or the file ends. False on a failure, with the system's error code set.
[[nodiscard]] bool read_fully(HANDLE file, char* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    const auto asked = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
    DWORD got = 0;
    if (!::ReadFile(file, buffer + done, asked, &got, nullptr)) {
      if (is_end_of_stream(::GetLastError())) break;
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  return true;
}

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

// What a walk needs of a folder: its listing and its identity.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The handle of an open folder, or EFOpenError (ERROR_DIRECTORY) when the
// name led to a file.
[[nodiscard]] HANDLE checked_folder(Handle folder, const fs::path& name) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) throw EFOpenError(name, last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) throw EFOpenError(name, ERROR_DIRECTORY);
  return folder.release();
}

[[nodiscard]] FileIdentity listed_identity(const FILE_ID_BOTH_DIR_INFO& entry,
                                           std::uint64_t volume) noexcept {
  return {volume, static_cast<std::uint64_t>(entry.FileId.QuadPart)};
}
[[nodiscard]] FileIdentity listed_identity(const FILE_FULL_DIR_INFO&, std::uint64_t) noexcept {
  return {};
}

[[nodiscard]] Folder::EntryType entry_type(DWORD attributes, DWORD reparse_tag) noexcept {
  // With the reparse attribute, the listing gives the tag where the size of
  // the extended attributes would be.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(reparse_tag)) {
    return Folder::EntryType::symbolic_link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Folder::EntryType::folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Folder::EntryType::other;
  return Folder::EntryType::file;
}

// Adds every entry but "." and ".." to `found`. False, with the system's
// error set, when the folder cannot be listed this way.
template <class Info>
[[nodiscard]] bool list_entries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS first,
                                FILE_INFO_BY_HANDLE_CLASS next, std::uint64_t volume,
                                std::vector<Folder::Entry>& found) {
  // In LONGLONGs, which the records the system writes are aligned for.
  std::vector<LONGLONG> records(8 * 1024);
  const auto* buffer = reinterpret_cast<const std::byte*>(records.data());
  const auto size = static_cast<DWORD>(records.size() * sizeof(LONGLONG));
  for (FILE_INFO_BY_HANDLE_CLASS asked = first;; asked = next) {
    if (!::GetFileInformationByHandleEx(folder, asked, records.data(), size)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return true;
      return false;
    }
    for (std::size_t at = 0;;) {
      const auto& entry = *reinterpret_cast<const Info*>(buffer + at);
      const std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        found.push_back(
            {fs::path(name), entry_type(entry.FileAttributes, entry.EaSize), listed_identity(entry, volume)});
      }
      if (entry.NextEntryOffset == 0) break;
      at += entry.NextEntryOffset;
    }
  }
}

}  // namespace

std::string full_path_for_message(const fs::path& file_name) {
  return utf8_from_utf16(full_name(file_name));
}

std::string detail::system_message(int error_code) {
  wchar_t text[kMaxMessage];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error_code), 0, text, kMaxMessage, nullptr);
  if (length == 0) return "Unknown error " + std::to_string(error_code);
  return utf8_from_utf16(std::wstring_view(text, length));
}

FileBytes read_whole_file(const FileLocation& location, std::size_t max_bytes) {
  OpenedForReading opened = open_for_reading(location, Accepts::disk_files);
  const HANDLE file = opened.file.get();
  const fs::path& name = location.name();
  struct Unlock {
    Handle& file;
    ~Unlock() { close_locked(file); }
  } const unlock{opened.file};
  FileBytes bytes =
      detail::read_to_end(name, opened.state.size, max_bytes, [&](char* buffer, std::size_t asked) {
        std::size_t got = 0;
        if (!read_fully(file, buffer, asked, got)) throw EFOpenError(name, last_error());
        return got;
      });
  bytes.set_state(opened.state);
  return bytes;
}

FileReader::FileReader(const FileLocation& location) : name_(location.name()), file_(INVALID_HANDLE_VALUE) {
  OpenedForReading opened = open_for_reading(location, Accepts::pipes_too);
  state_ = opened.state;
  file_ = opened.file.release();
}

FileReader::~FileReader() {
  unlock_whole(file_);
  ::CloseHandle(file_);
}

std::size_t FileReader::read(char* buffer, std::size_t size) {
  std::size_t got = 0;
  if (!read_fully(file_, buffer, size, got)) throw EFOpenError(name_, last_error());
  return got;
}

bool set_modified_time(const FileLocation& location, std::int64_t modified_ns) noexcept {
  DWORD error = ERROR_SUCCESS;
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const Handle file =
      location.folder() != nullptr
          ? open_entry(location.folder()->native(), location.entry(), FILE_WRITE_ATTRIBUTES, kAll,
                       FILE_NON_DIRECTORY_FILE, error)
          : Handle(::CreateFileW(system_name(location.name()).c_str(), FILE_WRITE_ATTRIBUTES, kAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  const std::int64_t steps = modified_ns / 100 + kStepsTo1970;
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(steps) & 0xFFFFFFFFU);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(steps) >> 32);
  return ::SetFileTime(file.get(), nullptr, nullptr, &time) != 0;
}

FileIdentity identity_of(const fs::path& name) {
  const Handle file(::CreateFileW(system_name(name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info)) throw EFOpenError(name, last_error());
  return identity_from(info);
}

// A folder being walked is held without FILE_SHARE_DELETE: it cannot be
// renamed or removed meanwhile, nor can (on NTFS) any folder above it.
Folder::Folder(const fs::path& name) : name_(name), handle_(INVALID_HANDLE_VALUE) {
  Handle folder(::CreateFileW(system_name(name).c_str(), kFolderAccess, kFolderSharing, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) throw EFOpenError(name, last_error());
  handle_ = checked_folder(std::move(folder), name);
}

Folder::Folder(const Folder& parent, const fs::path& entry)
    : name_(parent.name_ / entry), handle_(INVALID_HANDLE_VALUE) {
  DWORD error = ERROR_SUCCESS;
  Handle folder = open_entry(parent.handle_, entry, kFolderAccess, kFolderSharing,
                             FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, error);
  if (!folder) throw EFOpenError(name_, static_cast<int>(error));
  handle_ = checked_folder(std::move(folder), name_);
}

Folder::~Folder() {
  ::CloseHandle(handle_);
}

FileIdentity Folder::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) throw EFOpenError(name_, last_error());
  return identity_from(info);
}

// Listed through the held handle, never by name. A file system that gives no
// identities with the listing (some network shares) gives the entries alone.
std::vector<Folder::Entry> Folder::entries() const {
  const FileIdentity own = identity();
  std::vector<Entry> found;
  if (list_entries<FILE_ID_BOTH_DIR_INFO>(handle_, FileIdBothDirectoryRestartInfo, FileIdBothDirectoryInfo,
                                          own.volume, found)) {
    return found;
  }
  found.clear();
  if (list_entries<FILE_FULL_DIR_INFO>(handle_, FileFullDirectoryRestartInfo, FileFullDirectoryInfo,
                                       own.volume, found)) {
    return found;
  }
  throw EFOpenError(name_, last_error());
}

// ---- Temporary files that an interrupt removes ----
//
// The console's handler runs on a thread of its own while the others go on
// saving, and ends the process. It finds every pending temporary file in a
// table that is never freed: a slot is taken by one save with an atomic flag,
// and its version is odd while the save changes the name, so that the handler
// deletes a name only when it read all of it unchanged. A save names its file
// in the slot before creating it, and looks at `interrupted` after: either
// the handler sees the name of a file that exists, or the save sees the
// interrupt and deletes the file itself. Temporary files are shared for
// deletion so that the handler can delete one that a save still holds open.
namespace {

constexpr std::size_t kPendingSlots = 1024;
// The longest name the system takes, with its terminating zero.
constexpr std::size_t kSlotUnits = 32768;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

struct PendingSlot {
  std::atomic<bool> taken = false;
  std::atomic<unsigned> version = 0;
  std::atomic<wchar_t*> name = nullptr;  // kSlotUnits long, made at the first use, never freed
};
PendingSlot pending_slots[kPendingSlots];
std::atomic<bool> interrupted = false;

void set_slot(PendingSlot& slot, std::wstring_view name) noexcept {
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  wchar_t* text = slot.name.load(std::memory_order_relaxed);
  name.copy(text, name.size());
  text[name.size()] = L'\0';
  slot.version.fetch_add(1, std::memory_order_release);
}

// A free slot, or -1 when every one is taken.
[[nodiscard]] int take_slot() {
  for (std::size_t i = 0; i < kPendingSlots; ++i) {
    bool free = false;
    if (!pending_slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    if (pending_slots[i].name.load(std::memory_order_relaxed) == nullptr) {
      pending_slots[i].name.store(new wchar_t[kSlotUnits]{}, std::memory_order_release);
    }
    return static_cast<int>(i);
  }
  return -1;
}

void free_slot(int& slot) noexcept {
  if (slot < 0) return;
  set_slot(pending_slots[slot], {});
  pending_slots[slot].taken.store(false, std::memory_order_release);
  slot = -1;
}

void remove_pending_files() noexcept {
  static wchar_t name[kSlotUnits];  // the handler runs once; see below
  for (PendingSlot& slot : pending_slots) {
    if (!slot.taken.load(std::memory_order_acquire)) continue;
    const unsigned version = slot.version.load(std::memory_order_acquire);
    const wchar_t* text = slot.name.load(std::memory_order_acquire);
    if (version % 2 != 0 || text == nullptr) continue;  // a save that will see `interrupted`
    std::size_t length = 0;
    while (length + 1 < kSlotUnits && text[length] != L'\0') {
      name[length] = text[length];
      ++length;
    }
    name[length] = L'\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != version || length == 0) continue;
    ::DeleteFileW(name);
  }
}

// Nothing here raises: it runs on a thread that the system started.
BOOL WINAPI remove_pending_and_exit(DWORD event) noexcept {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  interrupted.store(true);
  // A second event waits for the first handler to end the process.
  static std::atomic<bool> handling = false;
  if (handling.exchange(true)) ::Sleep(INFINITE);
  remove_pending_files();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void remove_temporary_file_on_signals() {
  ::SetConsoleCtrlHandler(remove_pending_and_exit, TRUE);
}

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

// Each save in turn, as it would be alone: FlushFileBuffers syncs only its own
// file, so flushing all first would save nothing but the wait between them.
std::vector<std::exception_ptr> SaveBatch::commit() {
  std::vector<ReplacementFile> saves = std::exchange(state_->saves, {});
  state_->saves.reserve(kMaxSaves);
  std::vector<std::exception_ptr> errors(saves.size());
  for (std::size_t i = 0; i < saves.size(); ++i) {
    try {
      saves[i].commit();
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  return errors;
}

}  // namespace scripttext
