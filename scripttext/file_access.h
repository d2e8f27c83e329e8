#pragma once
// The one place that talks to the file system, with one version for POSIX
// (file_access_posix.cpp) and one for Windows (file_access_win32.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace scripttext {

namespace detail {
#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif
}  // namespace detail

// Where encoded bytes go: a file being written, or memory in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Stores all of `bytes` or raises EWriteError.
  virtual void write(std::string_view bytes) = 0;
};

// A whole file's content in an uninitialised buffer of its exact size.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Reads the whole file with one read where the system allows.
// Raises EFOpenError when it cannot be opened or read (a folder, say).
[[nodiscard]] FileBytes read_whole_file(const std::filesystem::path& file_name);

// A file opened for reading in pieces. Raises EFOpenError on open.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& file_name);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();
  // Fills up to `size` bytes; 0 at the end of the file. EFOpenError on failure.
  [[nodiscard]] std::size_t read(char* buffer, std::size_t size);
  [[nodiscard]] const std::filesystem::path& name() const noexcept { return name_; }

 private:
  std::filesystem::path name_;
  detail::NativeFile file_;
};

// Writes a file so that a failure never harms the file it replaces: the bytes
// go to a temporary file beside the target, which commit() flushes and puts in
// its place. Without commit() the temporary file is removed. A symbolic link
// is written through; an existing target keeps its permission bits (on
// Windows its ACL and attributes); a target that is not a regular file (a
// device, a pipe) is written in place. A read-only target or a folder is
// refused. Raises EFCreateError when the target cannot be created or replaced.
class ReplacementFile final : public ByteSink {
 public:
  explicit ReplacementFile(const std::filesystem::path& target);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() override;

  void write(std::string_view bytes) override;  // EWriteError
  void commit();                                // EWriteError or EFCreateError

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace scripttext
