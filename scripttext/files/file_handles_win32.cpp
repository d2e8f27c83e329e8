// What a file is and whether it is held, for every part of Windows file
// access, and entries opened through the folder that holds them.

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_win32_internal.h"

namespace scripttext::detail {
namespace {

// The longest name of one entry that the system is asked for: more would not
// fit the count of bytes it takes a name with.
constexpr std::size_t kMaxEntryUnits = 32767;

// A file time in ns since 1970, as POSIX counts; saturated where that does not fit.
[[nodiscard]] std::int64_t ns_since_1970(std::int64_t steps) noexcept {
  constexpr std::int64_t kLimit = INT64_MAX / 100;
  if (steps < INT64_MIN + kStepsTo1970) return -kLimit * 100;
  return std::clamp(steps - kStepsTo1970, -kLimit, kLimit) * 100;
}

[[nodiscard]] std::int64_t steps_of(FILETIME time) noexcept {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

}  // namespace

[[nodiscard]] int last_error() noexcept {
  return static_cast<int>(::GetLastError());
}

[[nodiscard]] FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// What an open file is now. False with the system's error set.
[[nodiscard]] bool read_state(HANDLE file, FileState& state, DWORD* attributes) {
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

namespace {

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

}  // namespace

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

}  // namespace scripttext::detail
