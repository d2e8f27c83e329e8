#pragma once
// The one place that talks to the file system, with one version for POSIX
// (file_access_posix.cpp) and one for Windows (file_access_win32.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A whole file's content in an uninitialised buffer of at least its size.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::unique_ptr<char[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// The most bytes a file may have for it to be held in memory at all: each
// byte may become two UTF-16 units of text, and those must stay addressable.
inline constexpr std::size_t kMaxHeldBytes = PTRDIFF_MAX / 4;

// Reads a whole regular file into one buffer, to its end even when it grows
// while being read. Anything else (a FIFO, a device) is refused with
// EFOpenError, and the system's reason "operation not supported", without
// waiting for it: a FIFO without a writer does not hold the caller up.
// A folder is refused as well, with the system's own reason. A file of more
// than `max_bytes` bytes (kMaxHeldBytes at most), or one too large for the
// memory left, raises EInvalidOperation: no editor could take its text.
[[nodiscard]] FileBytes read_whole_file(const std::filesystem::path& file_name,
                                        std::size_t max_bytes = kMaxHeldBytes);

// The test seam for a file that changes while it is read: called with the
// file's name once read_whole_file knows its size, before it reads a byte.
// An empty hook removes it.
using ReadSizeHook = std::function<void(const std::filesystem::path&)>;
void set_read_size_hook(ReadSizeHook hook);

// A file opened for reading in pieces, to its end: a regular file, or a pipe
// or FIFO, whose writer it waits for. A device is refused like a folder: its
// reads may never end (/dev/zero), or it is a whole disk. Raises EFOpenError
// on open.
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

namespace detail {

// Fills all of a buffer from an open file, or less once the file ends; 0 at
// its end. Raises EFOpenError on failure.
using FillFromFile = std::function<std::size_t(char* buffer, std::size_t size)>;

// What read_whole_file does on every system once the file is open and
// `size_seen` is what the system says it holds.
[[nodiscard]] FileBytes read_to_end(const std::filesystem::path& file_name, std::uint64_t size_seen,
                                    std::size_t max_bytes, const FillFromFile& fill);

}  // namespace detail
}  // namespace scripttext
