#pragma once
// The error classes that loading and saving raise. Messages are UTF-8.
//
// An error code is the system's own: errno on POSIX, GetLastError() on
// Windows. Its text is the system's, in the system's language.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "scripttext/codec/utf8.h"

namespace scripttext {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class EStreamError : public Exception {
  using Exception::Exception;
};
class EFileStreamError : public EStreamError {
  using EStreamError::EStreamError;
};

// The system's code of a file error, beside its text, so that a caller can tell
// "not found" from "access denied" without reading the message:
// `error.code() == std::errc::no_such_file_or_directory` (POSIX; on Windows the
// code is GetLastError()'s, in the system category).
class SystemErrorCode {
 public:
  [[nodiscard]] const std::error_code& code() const noexcept { return code_; }

 protected:
  explicit SystemErrorCode(int error_code) noexcept : code_(error_code, std::system_category()) {}

 private:
  std::error_code code_;
};

// "Cannot open file "<full path>". <system reason>"
class EFOpenError : public EFileStreamError, public SystemErrorCode {
 public:
  EFOpenError(const std::filesystem::path& file_name, int error_code);
};

// "Cannot create file "<full path>". <system reason>"
class EFCreateError : public EFileStreamError, public SystemErrorCode {
 public:
  EFCreateError(const std::filesystem::path& file_name, int error_code);
};

// "Stream write error: "<full path>". <system reason>"
class EWriteError : public EStreamError, public SystemErrorCode {
 public:
  EWriteError(const std::filesystem::path& file_name, int error_code);
};

// A file that a save would rewrite is no longer as it was read, or another
// run holds it locked for its own save: the save is not made. The message
// names no file ("changed while being recoded; left as it is"); the caller
// says which.
class EFileChanged : public EFileStreamError {
 public:
  enum class Why { changed, locked };
  EFileChanged(const std::filesystem::path& file_name, Why why);
  [[nodiscard]] const std::filesystem::path& file_name() const noexcept { return file_name_; }
  [[nodiscard]] Why why() const noexcept { return why_; }

 private:
  std::filesystem::path file_name_;
  Why why_;
};

// "Text exceeds memo capacity"
class EInvalidOperation : public Exception {
 public:
  EInvalidOperation();
};

// Where a file stops being text in the encoding it is read in.
struct EncodingFault {
  std::string encoding = "UTF-8";  // as messages name it: "windows-1251", "UTF-8+windows-1252"
  std::size_t byte_offset = 0;     // from the file's first byte
  TextPosition position;           // in the text after any signature or byte-order mark
  unsigned char byte = 0;          // the first byte of the faulty sequence
  friend bool operator==(const EncodingFault&, const EncodingFault&) = default;
};

// The file is not well-formed in its encoding. The message is for the user, in
// Russian.
class EEncodingError : public Exception {
 public:
  EEncodingError(const std::filesystem::path& file_name, EncodingFault fault);
  [[nodiscard]] const EncodingFault& fault() const noexcept { return fault_; }
  [[nodiscard]] std::size_t byte_offset() const noexcept { return fault_.byte_offset; }
  [[nodiscard]] TextPosition position() const noexcept { return fault_.position; }

 private:
  EncodingFault fault_;
};

// The text holds U+0000, which no script does: the file is binary data. Only a
// caller that asks for the rule gets it (ScriptRecoder::refuse_nul). The fault
// places the NUL; its byte is 0.
class EBinaryData : public Exception {
 public:
  EBinaryData(const std::filesystem::path& file_name, EncodingFault fault);
  [[nodiscard]] const EncodingFault& fault() const noexcept { return fault_; }

 private:
  EncodingFault fault_;
};

// The full name as messages show it, in UTF-8: expanded against the current
// folder without resolving links (GetFullPathNameW on Windows).
[[nodiscard]] std::string full_path_for_message(const std::filesystem::path& file_name);

// The system's text for an error code, without trailing characters below
// code 33 and trailing periods.
[[nodiscard]] std::string system_error_text(int error_code);

namespace detail {
// The system's text for an error code as the system gives it, in UTF-8.
// Defined beside the file access of each system.
[[nodiscard]] std::string system_message(int error_code);
}  // namespace detail

}  // namespace scripttext
