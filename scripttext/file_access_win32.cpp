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

#include <windows.h>

#include <algorithm>
#include <cstdint>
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

// What a reader takes besides files on a disk.
enum class Accepts { disk_files, pipes_too };

Handle open_for_reading(const fs::path& file_name, Accepts accepts) {
  // Others may go on reading the file, but not writing it, so it cannot grow
  // while it is read. A folder fails here with ERROR_ACCESS_DENIED.
  Handle file(::CreateFileW(system_name(file_name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) throw EFOpenError(file_name, last_error());
  // A device (NUL, CON, a serial port) may never end; a pipe may never send.
  const DWORD type = ::GetFileType(file.get());
  const bool taken = type == FILE_TYPE_DISK || (type == FILE_TYPE_PIPE && accepts == Accepts::pipes_too);
  if (!taken) throw EFOpenError(file_name, ERROR_NOT_SUPPORTED);
  return file;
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

template <class Attempt>
[[nodiscard]] DWORD with_retries(Attempt attempt) {
  DWORD error = attempt();
  for (const DWORD delay : kRetryDelaysMs) {
    if (!is_transient(error)) break;
    ::Sleep(delay);
    error = attempt();
  }
  return error;
}

[[nodiscard]] DWORD error_unless(BOOL succeeded) noexcept {
  return succeeded ? ERROR_SUCCESS : ::GetLastError();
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

FileBytes read_whole_file(const fs::path& file_name, std::size_t max_bytes) {
  const Handle file = open_for_reading(file_name, Accepts::disk_files);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) throw EFOpenError(file_name, last_error());
  return detail::read_to_end(file_name, static_cast<std::uint64_t>(size.QuadPart), max_bytes,
                             [&](char* buffer, std::size_t asked) {
                               std::size_t got = 0;
                               if (!read_fully(file.get(), buffer, asked, got)) {
                                 throw EFOpenError(file_name, last_error());
                               }
                               return got;
                             });
}

FileReader::FileReader(const fs::path& file_name)
    : name_(file_name), file_(open_for_reading(file_name, Accepts::pipes_too).release()) {}

FileReader::~FileReader() {
  ::CloseHandle(file_);
}

std::size_t FileReader::read(char* buffer, std::size_t size) {
  std::size_t got = 0;
  if (!read_fully(file_, buffer, size, got)) throw EFOpenError(name_, last_error());
  return got;
}

struct ReplacementFile::State {
  fs::path shown_name;        // the caller's name, for messages
  std::wstring content;       // the file that gets the bytes, as the system is called with it
  std::wstring full_content;  // its full name, which the temporary file is named after
  std::wstring temporary;     // likewise; empty when written in place
  Handle file;
  bool in_place = false;   // a device or a pipe
  bool missing = false;    // an existing regular file was asked for, and there is none
  bool read_only = false;  // refused at the first write: a file only looked at may be read-only
  bool replaces = false;   // an existing file is replaced
  DWORD attributes = 0;    // the replaced file's
  bool committed = false;

  void open(const fs::path& target, SaveTarget accepts);
  void start();
  void open_in_place();
  void open_temporary();
  void write(std::string_view bytes) {
    if (!file) start();
    write_all(file.get(), bytes, shown_name);
  }
  void commit();
  [[nodiscard]] DWORD swap_in();
  [[nodiscard]] DWORD replace() const;
  [[nodiscard]] DWORD move() const;
  void discard() noexcept;
};

// Only looks: the file that gets the bytes is opened or made at the first write.
void ReplacementFile::State::open(const fs::path& target, SaveTarget accepts) {
  shown_name = target;
  const bool only_regular = accepts == SaveTarget::existing_regular_file;
  const std::wstring full = full_name(target);
  content = system_form(full);
  full_content = full;
  in_place = is_device_name(full);
  if (in_place && only_regular) throw EFCreateError(shown_name, ERROR_NOT_SUPPORTED);
  if (in_place) return;

  // Opening for attributes only takes no share of the file from anyone.
  Handle existing(::CreateFileW(content.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!existing) {
    const DWORD error = ::GetLastError();
    // A file that is rewritten has just been read: the reading says that it is not there.
    missing = only_regular && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    if (error != ERROR_FILE_NOT_FOUND && !missing) throw EFCreateError(shown_name, static_cast<int>(error));
    return;
  }
  if (::GetFileType(existing.get()) != FILE_TYPE_DISK) {
    if (only_regular) throw EFCreateError(shown_name, ERROR_NOT_SUPPORTED);
    in_place = true;
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(existing.get(), &info)) throw EFCreateError(shown_name, last_error());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw EFCreateError(shown_name, ERROR_ACCESS_DENIED);
  read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  replaces = true;
  attributes = info.dwFileAttributes;
  // A symbolic link is written through: the file it leads to is replaced.
  const DWORD own_attributes = ::GetFileAttributesW(content.c_str());
  const bool is_link =
      own_attributes != INVALID_FILE_ATTRIBUTES && (own_attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  full_content = is_link ? final_name(existing.get(), full) : full;
  content = system_form(full_content);
}

void ReplacementFile::State::start() {
  if (missing) throw EFCreateError(shown_name, ERROR_FILE_NOT_FOUND);
  if (read_only) throw EFCreateError(shown_name, ERROR_ACCESS_DENIED);
  if (in_place) return open_in_place();
  open_temporary();
}

void ReplacementFile::State::open_in_place() {
  file = Handle(::CreateFileW(content.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!file) throw EFCreateError(shown_name, last_error());
}

void ReplacementFile::State::open_temporary() {
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
       ++attempt) {
    const std::wstring name = system_form(detail::temporary_name_beside(full_content).native());
    file = Handle(
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      temporary = name;
      return;
    }
    error = ::GetLastError();
  }
  throw EFCreateError(shown_name, static_cast<int>(error));
}

void ReplacementFile::State::commit() {
  if (!file) start();
  if (temporary.empty()) {
    // Devices and pipes cannot flush, and need not.
    if (!::CloseHandle(file.release())) throw EWriteError(shown_name, last_error());
    committed = true;
    return;
  }
  if (!::FlushFileBuffers(file.get())) throw EWriteError(shown_name, last_error());
  if (!::CloseHandle(file.release())) throw EWriteError(shown_name, last_error());
  const DWORD error = swap_in();
  if (error != ERROR_SUCCESS) throw EFCreateError(shown_name, static_cast<int>(error));
  committed = true;
  temporary.clear();
}

DWORD ReplacementFile::State::swap_in() {
  if (!replaces) return with_retries([this] { return move(); });
  // ReplaceFileW passes the attributes on by itself; Wine's does not, and a
  // plain move never does, so they are set on the new content first.
  ::SetFileAttributesW(temporary.c_str(), (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE);
  const DWORD error = with_retries([this] { return replace(); });
  return needs_plain_move(error) ? with_retries([this] { return move(); }) : error;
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
  file.reset();
  if (!temporary.empty() && !committed) ::DeleteFileW(temporary.c_str());
  temporary.clear();
}

ReplacementFile::ReplacementFile(const fs::path& target, SaveTarget accepts)
    : state_(std::make_unique<State>()) {
  state_->open(target, accepts);
}

ReplacementFile::ReplacementFile(ReplacementFile&&) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&&) noexcept = default;

ReplacementFile::~ReplacementFile() {
  if (state_ && !state_->committed) state_->discard();
}

void ReplacementFile::write(std::string_view bytes) {
  if (state_->committed) throw EWriteError(state_->shown_name, ERROR_INVALID_HANDLE);
  state_->write(bytes);
}

void ReplacementFile::commit() {
  if (state_->committed) throw EWriteError(state_->shown_name, ERROR_INVALID_HANDLE);
  state_->commit();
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
