// Folders on Windows.
//
// Folders and locations. A folder being walked is held open without
// FILE_SHARE_DELETE, and its entries are listed through that handle and
// opened relative to it (NtCreateFile with the folder as root), with
// FILE_OPEN_REPARSE_POINT: a symbolic link, a junction or a mount point is
// refused (ERROR_CANT_ACCESS_FILE), and a file whose identity (volume serial
// number, file index) is not the listing's is another file (EFileChanged).
// The temporary file of a save through a location is made by name in the
// held folder, which no program can rename meanwhile.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_win32_internal.h"

namespace scripttext {

using namespace detail;

namespace {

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
        found.push_back({fs::path(name), entry_type(entry.FileAttributes, entry.EaSize),
                         listed_identity(entry, volume), true});
      }
      if (entry.NextEntryOffset == 0) break;
      at += entry.NextEntryOffset;
    }
  }
}

}  // namespace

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

}  // namespace scripttext
