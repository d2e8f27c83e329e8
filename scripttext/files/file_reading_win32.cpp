// Reading on Windows: whole files or pieces; a file's identity by its name,
// and its modification time set.

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_win32_internal.h"

namespace scripttext {

using namespace detail;

namespace {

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

}  // namespace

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
}  // namespace scripttext
