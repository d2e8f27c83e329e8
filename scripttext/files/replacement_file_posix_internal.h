#pragma once
// A save on POSIX, shared by its three paths (replacement_file_posix.cpp) and
// the commit of a batch (save_batch_posix.cpp), which takes the rename path
// of many saves together. Not part of the core's public API.

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_posix_internal.h"
#include "scripttext/files/posix_retry.h"

namespace scripttext::detail {

// The new content waits in memory up to this size when a target is written in place.
constexpr std::size_t kStagedInMemory = 4 << 20;
// The most one sendfile() call is asked to move.
constexpr std::size_t kMaxSend = 1 << 30;

void write_all(int fd, std::string_view bytes, const fs::path& shown_name);
[[nodiscard]] FileDescriptor open_anonymous(int folder, const fs::path& shown_name);
void sync_folder(int folder);

// Where the new content waits until commit() writes a target where it is.
class Staging {
 public:
  // Where content too large for memory may go: a folder, or -1 for $TMPDIR.
  void spill_into(int folder) noexcept { spill_folder_ = folder; }
  // Goes on with a file that already holds `size` bytes of the content.
  void adopt(FileDescriptor file, std::uint64_t size) {
    file_ = std::move(file);
    size_ = size;
    memory_ = std::string();
  }
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

  void append(std::string_view bytes, const fs::path& shown_name) {
    if (file_.get() < 0 && memory_.size() + bytes.size() > kStagedInMemory) {
      file_ = open_anonymous(spill_folder_, shown_name);
      write_all(file_.get(), memory_, shown_name);
      memory_ = std::string();
    }
    if (file_.get() >= 0) {
      write_all(file_.get(), bytes, shown_name);
    } else {
      memory_.append(bytes);
    }
    size_ += bytes.size();
  }

  // Writes the whole content to `target` from its current position.
  void copy_to(int target, const fs::path& shown_name) const {
    if (file_.get() < 0) return write_all(target, memory_, shown_name);
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size_) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, kMaxSend));
      const ssize_t sent = retrying([&] { return ::sendfile(target, file_.get(), &offset, piece); });
      // sendfile() cannot append (O_APPEND) on older kernels.
      if (sent < 0 && (errno == EINVAL || errno == ENOSYS))
        return copy_by_reading(target, offset, shown_name);
      if (sent < 0) throw EWriteError(shown_name, errno);
      if (sent == 0) throw EWriteError(shown_name, EIO);  // the waiting content lost bytes
    }
  }

 private:
  void copy_by_reading(int target, off_t offset, const fs::path& shown_name) const {
    std::string piece(1 << 20, '\0');
    while (static_cast<std::uint64_t>(offset) < size_) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, piece.size()));
      const ssize_t got = retrying([&] { return ::pread(file_.get(), piece.data(), wanted, offset); });
      if (got < 0) throw EWriteError(shown_name, errno);
      if (got == 0) throw EWriteError(shown_name, EIO);
      write_all(target, std::string_view(piece.data(), static_cast<std::size_t>(got)), shown_name);
      offset += got;
    }
  }

  int spill_folder_ = -1;
  std::string memory_;
  FileDescriptor file_;
  std::uint64_t size_ = 0;
};

// Where a save target is, as the kernel finds it for this process.
struct Located {
  FileDescriptor folder;  // the folder that holds the file's entry (O_PATH)
  std::string name;       // that entry
  FileDescriptor file;    // the existing file (O_PATH); none for a new one
  struct stat info {};
  bool created = false;  // made here, through a link that led to nothing
};

// How the bytes reach the target; see file_access.h.
enum class Route { rename, in_place, stream };

}  // namespace scripttext::detail

namespace scripttext {

struct ReplacementFile::State {
  std::filesystem::path shown_name;  // the caller's name, for messages
  detail::Located target;
  bool exists = false;
  bool missing = false;  // an existing regular file was asked for, and there is none
  bool append = false;   // a regular file behind a descriptor alias
  detail::Route route = detail::Route::rename;
  bool started = false;  // the first write has set up where the bytes go
  bool committed = false;

  detail::FileDescriptor temporary;   // the rename path's file beside the target
  std::string temporary_name;         // empty while it has no name (O_TMPFILE) or is gone
  bool anonymous = false;             // made without a name, which it gets only at commit
  std::optional<FileState> expected;  // what the target was when it was read
  int removal_slot = -1;              // where a signal handler finds the temporary file
  std::uint64_t opened_as = 0;        // when it was opened, among all temporary files
  std::uint64_t written = 0;
  std::uint64_t writeback_started = 0;

  detail::Staging staging;        // the in-place and stream paths' waiting content
  detail::FileDescriptor writer;  // the target, open for writing in place

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { discard(); }

  void open(const FileLocation& location, SaveTarget accepts);
  void choose_route();
  void start();
  void open_temporary();
  // A file without a name beside the target: false where the file system
  // cannot make one, or gives no way to name it later.
  [[nodiscard]] bool open_anonymous_temporary(mode_t mode);
  void open_named_temporary(mode_t mode, int& error);
  // Gives the file without a name its temporary name: false when it cannot.
  [[nodiscard]] bool name_temporary();
  // The target, held under `lock`, checked to be what was read. Nothing
  // when no read was given.
  [[nodiscard]] detail::FileDescriptor hold_unchanged(short lock);
  void check_unchanged(int fd, short lock) const;
  void write(std::string_view bytes);
  void prepare_commit();
  void commit();
  void commit_rename();
  // Renames the temporary file, already durable, over the target: true when
  // it did, false when the folder refused and the content went in place.
  [[nodiscard]] bool rename_durable();
  void write_in_place();
  void write_stream();
  void remove_temporary() noexcept;
  void discard() noexcept;
};

}  // namespace scripttext
