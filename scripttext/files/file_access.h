#pragma once
// The one place that talks to the file system, with one version for POSIX
// (the *_posix.cpp files) and one for Windows (the *_win32.cpp files).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace scripttext {

namespace detail {
#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a file descriptor
#endif
}  // namespace detail

// Which file a name leads to: its device and inode on POSIX, its volume
// serial number and file index on Windows. Two names of one file (hard links)
// have one identity; a file replaced by a rename gets another.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
  }
};

// What a file was when it was opened for reading. A save that rewrites it
// commits only while the file still is so (see ReplacementFile).
struct FileState {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write, in ns since the system's epoch
  std::int64_t changed_ns = 0;   // last change of content or metadata (POSIX ctime)
  friend bool operator==(const FileState&, const FileState&) = default;
};

// A folder held open while its entries are listed and opened. Entries are
// reached relative to it and never through a symbolic link (a junction or
// other reparse point on Windows), so a folder renamed or swapped for a link
// meanwhile cannot send a read or a save anywhere else. Raises EFOpenError.
class Folder {
 public:
  enum class EntryType { file, folder, symbolic_link, other };
  struct Entry {
    std::filesystem::path name;
    EntryType type = EntryType::other;
    FileIdentity identity;  // where the system gives it with the listing; else empty
    // A file that may have names besides this one: false only where the
    // listing says it has one link.
    bool other_names = true;
  };

  // The folder that `name` leads to, as the system resolves the name (links
  // followed): the user named it.
  explicit Folder(const std::filesystem::path& name);
  // The sub-folder `entry` of `parent`, refused (ELOOP / ERROR_CANT_ACCESS_FILE)
  // when it has become a link.
  Folder(const Folder& parent, const std::filesystem::path& entry);
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  [[nodiscard]] const std::filesystem::path& name() const noexcept { return name_; }
  [[nodiscard]] FileIdentity identity() const;
  // Every entry but "." and "..", in no particular order.
  [[nodiscard]] std::vector<Entry> entries() const;
  [[nodiscard]] detail::NativeFile native() const noexcept { return handle_; }

 private:
  std::filesystem::path name_;  // as messages show it: the parent's name and the entry
  detail::NativeFile handle_;
};

// Where a file is: a name as the system resolves it, or an entry of an open
// folder, reached through that folder without following a link and checked
// to be the file the listing gave (EFOpenError ELOOP, or EFileChanged).
class FileLocation {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): any name is a location
  FileLocation(std::filesystem::path name) : name_(std::move(name)) {}
  FileLocation(std::shared_ptr<const Folder> folder, const std::filesystem::path& entry, FileIdentity listed)
      : name_(folder->name() / entry), folder_(std::move(folder)), entry_(entry), listed_(listed) {}

  // The name messages give.
  [[nodiscard]] const std::filesystem::path& name() const noexcept { return name_; }
  // The folder that holds the entry; none for a name.
  [[nodiscard]] const Folder* folder() const noexcept { return folder_.get(); }
  [[nodiscard]] const std::filesystem::path& entry() const noexcept { return entry_; }
  // The identity the listing gave; empty when it gave none.
  [[nodiscard]] const FileIdentity& listed() const noexcept { return listed_; }

 private:
  std::filesystem::path name_;
  std::shared_ptr<const Folder> folder_;
  std::filesystem::path entry_;
  FileIdentity listed_;
};

// The identity of the file a name leads to, links followed. EFOpenError.
[[nodiscard]] FileIdentity identity_of(const std::filesystem::path& name);

// Gives the file at `file` the modification time `modified_ns` (as FileState
// has it), without following a link. False when it cannot: the time of a
// file is never worth failing its save.
[[nodiscard]] bool set_modified_time(const FileLocation& file, std::int64_t modified_ns) noexcept;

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
  // The file as it was opened, before its first byte was read.
  [[nodiscard]] const FileState& state() const noexcept { return state_; }
  void set_state(const FileState& state) noexcept { state_ = state; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  FileState state_;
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
//
// Like FileReader, it holds a shared lock on the file while it reads.
[[nodiscard]] FileBytes read_whole_file(const FileLocation& file, std::size_t max_bytes = kMaxHeldBytes);

// The test seam for a file that changes while it is read: called with the
// file's name once read_whole_file knows its size, before it reads a byte.
// An empty hook removes it.
using ReadSizeHook = std::function<void(const std::filesystem::path&)>;
void set_read_size_hook(ReadSizeHook hook);

// A file opened for reading in pieces, to its end: a regular file, or a pipe
// or FIFO, whose writer it waits for. A device is refused like a folder: its
// reads may never end (/dev/zero), or it is a whole disk. Raises EFOpenError
// on open.
//
// A regular file is read under a shared lock (an open file description lock
// on Linux, LockFileEx on Windows), which a save in place by another run of
// ours never meets: the lock is refused with EFileChanged (locked) rather
// than waited for, so two runs that meet on one file cannot hold each other
// up.
class FileReader {
 public:
  explicit FileReader(const FileLocation& file);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();
  // Fills up to `size` bytes; 0 at the end of the file. EFOpenError on failure.
  [[nodiscard]] std::size_t read(char* buffer, std::size_t size);
  [[nodiscard]] const std::filesystem::path& name() const noexcept { return name_; }
  // The file as it was opened, before its first byte was read.
  [[nodiscard]] const FileState& state() const noexcept { return state_; }

 private:
  std::filesystem::path name_;
  detail::NativeFile file_;
  FileState state_;
};

// What a save may write to.
enum class SaveTarget {
  // A new file, a regular file, or a device, pipe or terminal, which gets the
  // bytes where it is.
  any,
  // The regular file that the caller has just read and now rewrites: anything
  // else is refused with EFCreateError. A file that is not there is left for
  // the caller's reading to report; writing to it raises EFCreateError.
  existing_regular_file,
};

// Writes a file so that a failure before commit() leaves the target exactly
// as it was: no byte of any target changes before commit(). The constructor
// only looks at the target, refusing a folder, anything SaveTarget leaves out
// and any failure to look at it other than "it does not exist"; the first
// write checks that the target may be written and decides where the bytes
// wait, refusing a file without any write permission bit (for root too: that
// means read-only) and one this process may not write. Without commit()
// everything made for the save is removed again. Raises EFCreateError when
// the target cannot be created, replaced or opened, EWriteError when bytes
// cannot be stored.
//
// A symbolic link is followed only where the kernel follows it for this
// process, so fs.protected_symlinks and the sticky-folder rules hold; a link
// to nothing gets its target created through it by the kernel, which may
// refuse that as well. The real name behind a link, and the attributes of an
// open file, come from /proc/self/fd: without /proc a link is refused and an
// existing file is written in place.
//
// POSIX (Linux) takes one of three paths:
// - Rename, for a new file or a regular one that a rename keeps whole: the
//   bytes go to ".<name>.qv-XXXXXX" (".qv-XXXXXX" when that is too long for
//   one name) beside the file, which gets the old file's owner, group,
//   permission bits, extended attributes and ACLs (system.posix_acl_access)
//   before commit() syncs it, renames it over the file and syncs the folder.
//   After a crash the file is whole, old or new; at worst the temporary file
//   is left beside it (the command-line tool removes it on SIGINT, SIGTERM
//   and SIGHUP).
// - In place, where a rename would lose something: the folder is not
//   writable, the file has more than one link, its owner or group cannot be
//   given to a new file, its attributes or ACLs cannot be copied, or the
//   rename is refused (a sticky folder). The whole new content waits first: in
//   memory up to 4 MiB, beyond that in a file without a name in the target's
//   folder, or in $TMPDIR or /tmp where that folder is not writable; when the
//   rename path gives up at commit(), in its temporary file. commit() then
//   reserves the space for the new size (fallocate, keeping the old size, so
//   that a full disk fails before any byte changes and leaves the file as it
//   was; a file system without fallocate goes on without), writes from the
//   start, truncates to the new size and syncs. The file keeps its inode,
//   links, owner, group, mode, ACLs and attributes. But a crash, or a failed
//   write, while commit() writes may leave it torn: partly new, partly old.
//   That is the price of keeping what a rename would drop.
// - Other targets (a device, a pipe, a terminal; /dev/stdout or
//   /proc/self/fd/N, which a regular file behind gets appended to): the
//   content waits as above, then commit() writes it where it is and syncs
//   where the target can. After a crash it has what reached it.
//
// Windows: see replacement_file_win32.cpp.
//
// A save that rewrites a file it read (expect_unchanged) guards against two
// things. Another run of ours: a save in place holds an exclusive lock on the
// target while it checks and writes, a rename a shared one while it checks
// and renames, and readers a shared one, so no two of them ever interleave
// on one file, whatever name each reached it by (on Windows, where every
// save replaces the file, the commit takes an exclusive lock). Any other program: just
// before the commit the target must still be the file that was read, with
// the same size, modification and change times; an edit, a replacement or a
// removal since the read fails the save with EFileChanged and leaves the file
// as that program left it. What it cannot guard against is a program that
// ignores locks and writes in the moment between that check and the rename
// or the last byte written in place: its write is then lost, or (in place)
// mixed with ours.
class ReplacementFile final : public ByteSink {
 public:
  explicit ReplacementFile(const FileLocation& target, SaveTarget accepts = SaveTarget::any);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ReplacementFile(ReplacementFile&&) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) noexcept;
  ~ReplacementFile() override;

  void write(std::string_view bytes) override;  // EWriteError, or EFCreateError on the first
  void commit();                                // EWriteError, EFCreateError or EFileChanged

  // The save rewrites a file that was read as `read`: commit() then goes on
  // only while the target is still that file, with that size and those
  // times, and otherwise raises EFileChanged and leaves it as it is.
  void expect_unchanged(const FileState& read);

 private:
  friend class SaveBatch;  // which commits saves together
  struct State;
  std::unique_ptr<State> state_;
};

// Saves whose content is all written, committed together so that the cost of
// making them durable is paid once for the batch, not once for each file. Each
// save succeeds or fails on its own. Saves never committed are abandoned as
// ReplacementFile abandons one: their targets stay as they were.
//
// After a crash at any moment every target is whole, old or new, as after its
// own commit(): on POSIX the temporary files of the rename path are all made
// durable (syncfs once for each file system they are on) before the first of
// them is renamed, and each folder is synced once after the last rename. So a
// crash between two renames leaves some targets new and the others old, each
// whole; temporary files not yet renamed may be left beside them. Saves on the
// in-place path and other targets are committed as they would be alone, with
// the same risk of a torn file. Windows commits each save in turn.
//
// Descriptors: each save pending in a batch holds up to four (its temporary
// file or staged content, the target, its folder, the file written in place),
// so a full batch holds at most 4 * kMaxSaves. Whatever else the process has
// open counts as well: each save still being written (one per worker) holds as
// many, and the file it reads one more. With the usual limit of 1024 a full
// batch leaves room for several dozen workers.
class SaveBatch {
 public:
  // The most saves one batch takes: a caller commits when a batch is full.
  static constexpr std::size_t kMaxSaves = 128;

  SaveBatch();
  SaveBatch(const SaveBatch&) = delete;
  SaveBatch& operator=(const SaveBatch&) = delete;
  ~SaveBatch();

  // Takes a save whose bytes have all been written. A full batch refuses it
  // with EInvalidOperation, and the save is abandoned.
  void add(ReplacementFile save);
  [[nodiscard]] std::size_t size() const noexcept;

  // Commits every save taken since the last commit, and empties the batch.
  // One entry per save, in the order they were added: empty, or the error
  // (EWriteError, EFCreateError) that failed that save alone. A batch of one
  // save commits it exactly as its own commit() does.
  [[nodiscard]] std::vector<std::exception_ptr> commit();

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

#ifndef _WIN32
// The test seam for the temporary files of saves: true makes every save name
// its temporary file from the start, as on a file system without O_TMPFILE,
// so that what happens to named ones can be tried anywhere.
void set_temporary_files_named(bool named);
#endif

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary file of
// every save in progress, on any thread and in any batch, then end the process
// as they would have. A signal that is ignored (nohup) stays ignored. On
// Windows the console's Ctrl+C, Ctrl+Break and closing do the same, and end
// the process as an interrupted one (STATUS_CONTROL_C_EXIT).
void remove_temporary_file_on_signals();

}  // namespace scripttext
