#pragma once
// The system's own error code for each failure the file tests provoke, and the
// messages the core builds from them.

#include <filesystem>
#include <string>

#include "scripttext/errors.h"
#include "tests/files/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace testing_files {

#ifdef _WIN32
inline constexpr int kNoSuchFile = ERROR_FILE_NOT_FOUND;
inline constexpr int kNoSuchFolder = ERROR_PATH_NOT_FOUND;
inline constexpr int kAccessDenied = ERROR_ACCESS_DENIED;
inline constexpr int kIsFolder = ERROR_ACCESS_DENIED;  // what CreateFileW says of a folder
inline constexpr int kNotAFile = ERROR_NOT_SUPPORTED;  // a device or a pipe read whole
inline constexpr int kDiskFull = ERROR_DISK_FULL;
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr int kNoSuchFile = ENOENT;
inline constexpr int kNoSuchFolder = ENOENT;
inline constexpr int kAccessDenied = EACCES;
inline constexpr int kIsFolder = EISDIR;
inline constexpr int kNotAFile = ENOTSUP;  // a device or a FIFO read whole
inline constexpr int kDiskFull = ENOSPC;
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// The messages for a name that is already full, as the temporary folders' are.
inline std::string open_error(const std::filesystem::path& file, int code) {
  return "Cannot open file \"" + utf8_name(file) + "\". " + scripttext::system_error_text(code);
}
inline std::string create_error(const std::filesystem::path& file, int code) {
  return "Cannot create file \"" + utf8_name(file) + "\". " + scripttext::system_error_text(code);
}
inline std::string write_error(const std::filesystem::path& file, int code) {
  return "Stream write error: \"" + utf8_name(file) + "\". " + scripttext::system_error_text(code);
}

}  // namespace testing_files
