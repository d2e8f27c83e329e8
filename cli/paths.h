#pragma once
// Which files a run takes: the paths given, in their order, with each folder
// walked for scripts.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scripttext/files/file_access.h"

namespace quorvane_cli {

// ASCII letters made lower case: extensions are compared so.
[[nodiscard]] std::string lower_ascii(std::string text);

// One file of a run: where it is, and, when it is not to be processed, why.
struct ListedFile {
  scripttext::FileLocation location;
  std::string skipped;          // "symbolic link", "same file as NAME": reported, not processed
  std::exception_ptr failure;   // a folder that could not be read: the file fails with it
  std::filesystem::path shown;  // a followed link's own name, which reports give; else empty
  bool other_names = true;      // false where the listing says the file has no name but this
  [[nodiscard]] const std::filesystem::path& path() const noexcept {
    return shown.empty() ? location.name() : shown;
  }
};

struct WalkRules {
  std::span<const std::string> extensions;  // lower case, compared without regard to case
  bool follow_symlinks = false;             // to files inside the trees given
  std::span<const std::string> exclude;     // globs, as ExcludePatterns takes them
  bool git_ignore = false;                  // leave out what git ignores
};

// The files of a run, given one at a time as the walks reach them, so that
// memory does not grow with the tree. A file named is taken whatever its
// extension, as the system finds it. A folder is held open and walked through
// its descriptors, sorted by name at each level, so that two runs list alike
// and a folder swapped for a link meanwhile sends nothing elsewhere; it is
// entered only when the walk comes to it. Hidden folders and links to folders
// are not entered; a link to a script is skipped, or with `follow_symlinks`
// taken when it leads inside one of the folders given. Each file is taken once
// whatever its names: the others are skipped as the same file. With links
// followed, or several paths given, every file is listed before the first is
// given, so that a link never takes the place of the file itself, which may
// come later, and no file is listed after a save that gave it a new identity. A folder that cannot be read
// is given itself, with its failure. A walk leaves out what the rules exclude,
// and inside a git work tree what git ignores (asking git again in each
// repository nested in the tree); a path named is never left out.
class FileWalk {
 public:
  // `paths` and `rules` must outlive the walk.
  FileWalk(std::span<const std::filesystem::path> paths, const WalkRules& rules);
  FileWalk(const FileWalk&) = delete;
  FileWalk& operator=(const FileWalk&) = delete;
  ~FileWalk();

  // The next file; none once every path is done.
  [[nodiscard]] std::optional<ListedFile> next();
  // What the walks left out so far: all of it once next() gives none.
  [[nodiscard]] std::size_t excluded() const noexcept;
  [[nodiscard]] std::size_t ignored() const noexcept;

 private:
  class Walk;
  std::unique_ptr<Walk> walk_;
};

}  // namespace quorvane_cli
