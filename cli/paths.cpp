#include "cli/paths.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cli/exclude.h"
#include "cli/git_ignore.h"
#include "scripttext/errors.h"
#include "scripttext/files/file_names.h"

namespace quorvane_cli {

namespace fs = std::filesystem;
using scripttext::FileIdentity;
using scripttext::FileLocation;
using scripttext::Folder;

namespace {

[[nodiscard]] bool hidden(const fs::path& name) {
  return name.native().starts_with(fs::path::value_type('.'));
}

// The extension includes its dot, so a size under 2 means none, or a bare dot as in "name.";
// "Plugin.SMA" gives ".SMA" and is looked up as "sma".
[[nodiscard]] bool taken(const fs::path& file, std::span<const std::string> extensions) {
  const std::string extension = scripttext::path_to_utf8(file.extension());
  if (extension.size() < 2) return false;
  return std::ranges::find(extensions, lower_ascii(extension.substr(1))) != extensions.end();
}

}  // namespace

class FileWalk::Walk {
 public:
  Walk(const WalkRules& rules, std::span<const fs::path> paths)
      : rules_(rules),
        exclude_(rules.exclude),
        paths_(paths),
        streams_(paths.size() == 1 && !rules.follow_symlinks) {
    if (!rules.follow_symlinks) return;
    for (const fs::path& path : paths) {
      std::error_code error;
      const fs::path root = fs::canonical(path, error);
      if (!error && fs::is_directory(root, error)) roots_.push_back(root);
    }
  }

  [[nodiscard]] std::optional<ListedFile> next() {
    if (!streams_) return next_of_all();
    std::optional<ListedFile> file = next_reached();
    if (file) skip_if_second_name(*file);
    return file;
  }

  [[nodiscard]] std::size_t excluded() const noexcept { return excluded_; }
  [[nodiscard]] std::size_t ignored() const noexcept { return ignored_count_; }

 private:
  // A folder being walked: its entries, sorted, and the next one to take.
  struct Level {
    std::shared_ptr<const Folder> folder;
    std::vector<Folder::Entry> entries;
    std::size_t next = 0;
    std::string
        relative;  // the folder's path below the folder given, with "/" at its end; empty for that folder
  };

  // The next file in the order of the walks, before second names are skipped.
  [[nodiscard]] std::optional<ListedFile> next_reached() {
    while (reached_.empty()) {
      if (!levels_.empty()) {
        step();
      } else if (next_path_ < paths_.size()) {
        start(paths_[next_path_++]);
      } else {
        return std::nullopt;
      }
    }
    ListedFile file = std::move(reached_.front());
    reached_.pop_front();
    return file;
  }

  void start(const fs::path& path) {
    std::error_code not_a_folder;
    if (path == "-" || !fs::is_directory(path, not_a_folder)) {
      reach({FileLocation(path), {}, {}, {}});
      return;
    }
    try {
      ignored_.clear();
      if (rules_.git_ignore) ask_git(path, {});
      enter(std::make_shared<const Folder>(path), {});
    } catch (...) {
      reach({FileLocation(path), {}, std::current_exception(), {}});
    }
  }

  void enter(std::shared_ptr<const Folder> folder, std::string relative) {
    std::vector<Folder::Entry> entries = folder->entries();
    std::ranges::sort(entries, {}, &Folder::Entry::name);
    // A repository nested in the tree has rules of its own, which git from outside does not apply.
    if (rules_.git_ignore && !relative.empty() &&
        std::ranges::find(entries, fs::path(".git"), &Folder::Entry::name) != entries.end())
      ask_git(folder->name(), relative);
    levels_.push_back({std::move(folder), std::move(entries), 0, std::move(relative)});
  }

  // Takes the next entry of the folder walked deepest, or leaves that folder.
  void step() {
    Level& level = levels_.back();
    if (level.next == level.entries.size()) {
      levels_.pop_back();
      return;
    }
    const Folder::Entry& entry = level.entries[level.next++];
    const std::shared_ptr<const Folder> folder = level.folder;
    const std::string path = level.relative + scripttext::path_to_utf8(entry.name);
    switch (entry.type) {
      case Folder::EntryType::folder:
        if (!hidden(entry.name) && !left_out(path + "/")) sub_folder(*folder, entry.name, path + "/");
        break;
      case Folder::EntryType::file:
        if (taken(entry.name, rules_.extensions) && !left_out(path))
          reach({FileLocation(folder, entry.name, entry.identity), {}, {}, {}, entry.other_names});
        break;
      case Folder::EntryType::symbolic_link:
        if (taken(entry.name, rules_.extensions) && !left_out(path)) link(folder->name() / entry.name);
        break;
      case Folder::EntryType::other:
        break;
    }
  }

  void reach(ListedFile file) { reached_.push_back(std::move(file)); }

  // Whether a file or folder ("/" at its end) that the walk would take is left
  // out, counted by why: the user's patterns first, then git.
  [[nodiscard]] bool left_out(const std::string& path) {
    const bool folder = path.ends_with('/');
    if (exclude_.excludes(folder ? std::string_view(path).substr(0, path.size() - 1) : path, folder)) {
      ++excluded_;
      return true;
    }
    if (ignored_.contains(path)) {
      ++ignored_count_;
      return true;
    }
    return false;
  }

  void ask_git(const fs::path& folder, const std::string& relative) {
    for (const std::string& path : git_ignored_below(folder)) ignored_.insert(relative + path);
  }

  void sub_folder(const Folder& parent, const fs::path& entry, const std::string& relative) {
    std::shared_ptr<const Folder> child;
    try {
      child = std::make_shared<const Folder>(parent, entry);
    } catch (...) {
      reach({FileLocation(parent.name() / entry), {}, std::current_exception(), {}});
      return;
    }
    try {
      enter(child, relative);
    } catch (...) {
      reach({FileLocation(child->name()), {}, std::current_exception(), {}});
    }
  }

  // A link is followed only to a regular file inside one of the trees given,
  // and then by the name it leads to, which no later swap of the link changes.
  void link(const fs::path& name) {
    std::optional<fs::path> inside;
    if (rules_.follow_symlinks) inside = target_inside_roots(name);
    if (!inside) {
      reach({FileLocation(name), "symbolic link", {}, {}});
      return;
    }
    reach({FileLocation(*inside), {}, {}, name});
  }

  [[nodiscard]] std::optional<fs::path> target_inside_roots(const fs::path& name) const {
    std::error_code error;
    const fs::path target = fs::canonical(name, error);
    if (error || !fs::is_regular_file(target, error)) return std::nullopt;
    for (const fs::path& root : roots_) {
      // Compares whole path components, not characters: with root /a/b, the target /a/b/x.sma is
      // inside and /a/bc/x.sma is not.
      const auto [end, unused] = std::ranges::mismatch(root, target);
      if (end == root.end()) return target;
    }
    return std::nullopt;
  }

  // Entries without an identity take no part in the search for duplicates and stay as they are.
  [[nodiscard]] static std::optional<FileIdentity> identity(const ListedFile& file) {
    if (file.failure || !file.skipped.empty()) return std::nullopt;
    if (file.location.folder() != nullptr) return file.location.listed();
    try {
      return scripttext::identity_of(file.location.name());
    } catch (const scripttext::Exception&) {
      return std::nullopt;  // it fails when it is processed
    }
  }

  // A file is taken by the first of its names. Within the walk of one folder,
  // a file with a single link has no other name to be met by: it need not be
  // remembered.
  void skip_if_second_name(ListedFile& file) {
    if (streams_ && !file.other_names) return;
    const auto found = identity(file);
    if (!found) return;
    const auto [first, added] = first_names_.try_emplace(*found, file.path());
    if (!added) file.skipped = "same file as " + scripttext::path_to_utf8(first->second);
  }

  // Files reached by their own names first, then those reached through
  // links: a link to a file never takes the place of the file itself, even
  // one that the walk reaches later. And a save may give a file a new
  // identity, which a later path would then list it by. So with links
  // followed, or several paths, every file is listed before one is given.
  [[nodiscard]] std::optional<ListedFile> next_of_all() {
    if (!all_) {
      all_.emplace();
      std::vector<std::size_t> followed;
      while (std::optional<ListedFile> file = next_reached()) {
        if (!file->shown.empty()) followed.push_back(all_->size());
        all_->push_back(std::move(*file));
      }
      for (std::size_t i = 0; i < all_->size(); ++i) {
        if (!std::ranges::binary_search(followed, i)) skip_if_second_name((*all_)[i]);
      }
      for (const std::size_t i : followed) skip_if_second_name((*all_)[i]);
    }
    if (given_ == all_->size()) return std::nullopt;
    return std::move((*all_)[given_++]);
  }

  const WalkRules& rules_;
  const ExcludePatterns exclude_;
  std::span<const fs::path> paths_;
  const bool streams_;  // each file is given as it is reached
  std::size_t next_path_ = 0;
  std::vector<Level> levels_;       // the folders being walked, the one given first
  std::deque<ListedFile> reached_;  // reached, not yet given
  std::set<std::string> ignored_;   // what git ignores in the tree being walked, relative to it
  std::size_t excluded_ = 0;
  std::size_t ignored_count_ = 0;
  std::vector<fs::path> roots_;
  std::map<FileIdentity, fs::path> first_names_;
  std::optional<std::vector<ListedFile>> all_;  // with links followed: every file, listed first
  std::size_t given_ = 0;
};

// Bytes outside A to Z pass unchanged, so UTF-8 sequences stay whole whatever the locale.
std::string lower_ascii(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

FileWalk::FileWalk(std::span<const fs::path> paths, const WalkRules& rules)
    : walk_(std::make_unique<Walk>(rules, paths)) {}

FileWalk::~FileWalk() = default;

std::optional<ListedFile> FileWalk::next() {
  return walk_->next();
}

std::size_t FileWalk::excluded() const noexcept {
  return walk_->excluded();
}

std::size_t FileWalk::ignored() const noexcept {
  return walk_->ignored();
}

}  // namespace quorvane_cli
