#pragma once
// The --exclude patterns that narrow a folder's walk.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane_cli {

// Whether `path` matches `glob`: `*` stands for any run of characters but
// `/`, `**` for any run, `**/` also for none, `?` for one character but `/`;
// anything else stands for itself (`[` too). With `fold_case`, ASCII letters
// match either case.
[[nodiscard]] bool glob_matches(std::string_view glob, std::string_view path, bool fold_case);

// Globs against paths below the folder given, "/" between names. A glob
// without "/" matches a name at any depth; one with "/" matches the whole
// path (a leading "/" only anchors it); one that ends in "/" matches folders
// only. Windows compares names without regard to case, and so do its globs.
class ExcludePatterns {
 public:
  explicit ExcludePatterns(std::span<const std::string> globs);
  [[nodiscard]] bool excludes(std::string_view relative_path, bool folder) const;

 private:
  struct Pattern {
    std::string glob;
    bool whole_path = false;
    bool folders_only = false;
  };
  std::vector<Pattern> patterns_;
};

}  // namespace quorvane_cli
