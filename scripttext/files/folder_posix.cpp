// Folders on POSIX: held open while they are walked, and listed through a
// descriptor of their own.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_posix_internal.h"
#include "scripttext/files/posix_retry.h"

namespace scripttext {

using namespace detail;

Folder::Folder(const fs::path& name) : name_(name), handle_(-1) {
  handle_ = retrying([&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (handle_ < 0) throw EFOpenError(name, errno);
}

Folder::Folder(const Folder& parent, const fs::path& entry) : name_(parent.name() / entry), handle_(-1) {
  handle_ = retrying([&] {
    return ::openat(parent.native(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (handle_ < 0) throw EFOpenError(name_, errno);
}

Folder::~Folder() {
  ::close(handle_);
}

FileIdentity Folder::identity() const {
  struct stat info {};
  if (::fstat(handle_, &info) != 0) throw EFOpenError(name_, errno);
  return identity_from(info);
}

namespace {

[[nodiscard]] Folder::EntryType entry_type(mode_t mode) noexcept {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return Folder::EntryType::file;
    case S_IFDIR:
      return Folder::EntryType::folder;
    case S_IFLNK:
      return Folder::EntryType::symbolic_link;
    default:
      return Folder::EntryType::other;
  }
}

// Reads the entries of an open folder through a descriptor of its own, so
// that the folder's own descriptor keeps no position between listings.
class FolderListing {
 public:
  FolderListing(int folder, const fs::path& name) {
    const int fd = retrying([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) throw EFOpenError(name, errno);
    stream_ = ::fdopendir(fd);
    if (stream_ == nullptr) {
      const int error = errno;
      ::close(fd);
      throw EFOpenError(name, error);
    }
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing() { ::closedir(stream_); }
  [[nodiscard]] DIR* stream() const noexcept { return stream_; }

 private:
  DIR* stream_ = nullptr;
};

}  // namespace

std::vector<Folder::Entry> Folder::entries() const {
  const FolderListing listing(handle_, name_);
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(listing.stream());
    if (found == nullptr) {
      if (errno != 0) throw EFOpenError(name_, errno);
      return entries;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{fs::path(std::string(name)), EntryType::other, {}, true};
    // Files are looked at for their identity; the rest only where the
    // listing does not say what they are.
    if (found->d_type == DT_REG || found->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(handle_, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        throw EFOpenError(name_ / entry.name, errno);
      }
      entry.type = entry_type(info.st_mode);
      if (entry.type == EntryType::file) {
        entry.identity = identity_from(info);
        entry.other_names = info.st_nlink > 1;
      }
    } else {
      entry.type = found->d_type == DT_DIR   ? EntryType::folder
                   : found->d_type == DT_LNK ? EntryType::symbolic_link
                                             : EntryType::other;
    }
    entries.push_back(std::move(entry));
  }
}

}  // namespace scripttext
