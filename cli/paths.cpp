#include "cli/paths.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cli/exclude.h"
#include "cli/git_ignore.h"
#include "scripttext/errors.h"
#include "scripttext/file_names.h"

namespace quorvane_cli {

namespace fs = std::filesystem;
using scripttext::FileIdentity;
using scripttext::FileLocation;
using scripttext::Folder;

namespace {

[[nodiscard]] bool hidden(const fs::path& name) {
  return name.native().starts_with(fs::path::value_type('.'));
}

[[nodiscard]] bool taken(const fs::path& file, std::span<const std::string> extensions) {
  const std::string extension = scripttext::path_to_utf8(file.extension());
  if (extension.size() < 2) return false;
  return std::ranges::find(extensions, lower_ascii(extension.substr(1))) != extensions.end();
}

class Walk {
 public:
  Walk(const WalkRules& rules, std::span<const fs::path> paths) : rules_(rules), exclude_(rules.exclude) {
    if (!rules.follow_symlinks) return;
    for (const fs::path& path : paths) {
      std::error_code error;
      const fs::path root = fs::canonical(path, error);
      if (!error && fs::is_directory(root, error)) roots_.push_back(root);
    }
  }

  void folder(const fs::path& name) {
    try {
      ignored_.clear();
      if (rules_.git_ignore) ask_git(name, {});
      walk(std::make_shared<const Folder>(name), {});
    } catch (...) {
      files_.push_back({FileLocation(name), {}, std::current_exception(), {}});
    }
  }
  void file(const fs::path& name) { files_.push_back({FileLocation(name), {}, {}, {}}); }

  [[nodiscard]] FileList take() && {
    skip_second_names();
    return {std::move(files_), excluded_, ignored_count_};
  }

 private:
  // `relative`: the folder's path below the folder given, with "/" at its end; empty for that folder.
  void walk(const std::shared_ptr<const Folder>& folder, const std::string& relative) {
    std::vector<Folder::Entry> entries = folder->entries();
    std::ranges::sort(entries, {}, &Folder::Entry::name);
    // A repository nested in the tree has rules of its own, which git from outside does not apply.
    if (rules_.git_ignore && !relative.empty() &&
        std::ranges::find(entries, fs::path(".git"), &Folder::Entry::name) != entries.end())
      ask_git(folder->name(), relative);
    for (const Folder::Entry& entry : entries) {
      const std::string path = relative + scripttext::path_to_utf8(entry.name);
      switch (entry.type) {
        case Folder::EntryType::folder:
          if (!hidden(entry.name) && !left_out(path + "/")) sub_folder(*folder, entry.name, path + "/");
          break;
        case Folder::EntryType::file:
          if (taken(entry.name, rules_.extensions) && !left_out(path))
            files_.push_back({FileLocation(folder, entry.name, entry.identity), {}, {}, {}});
          break;
        case Folder::EntryType::symbolic_link:
          if (taken(entry.name, rules_.extensions) && !left_out(path)) link(folder->name() / entry.name);
          break;
        case Folder::EntryType::other:
          break;
      }
    }
  }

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
      files_.push_back({FileLocation(parent.name() / entry), {}, std::current_exception(), {}});
      return;
    }
    try {
      walk(child, relative);
    } catch (...) {
      files_.push_back({FileLocation(child->name()), {}, std::current_exception(), {}});
    }
  }

  // A link is followed only to a regular file inside one of the trees given,
  // and then by the name it leads to, which no later swap of the link changes.
  void link(const fs::path& name) {
    std::optional<fs::path> inside;
    if (rules_.follow_symlinks) inside = target_inside_roots(name);
    if (!inside) {
      files_.push_back({FileLocation(name), "symbolic link", {}, {}});
      return;
    }
    followed_.push_back(files_.size());
    files_.push_back({FileLocation(*inside), {}, {}, name});
  }

  [[nodiscard]] std::optional<fs::path> target_inside_roots(const fs::path& name) const {
    std::error_code error;
    const fs::path target = fs::canonical(name, error);
    if (error || !fs::is_regular_file(target, error)) return std::nullopt;
    for (const fs::path& root : roots_) {
      const auto [end, unused] = std::ranges::mismatch(root, target);
      if (end == root.end()) return target;
    }
    return std::nullopt;
  }

  [[nodiscard]] static std::optional<FileIdentity> identity(const ListedFile& file) {
    if (file.failure || !file.skipped.empty()) return std::nullopt;
    if (file.location.folder() != nullptr) return file.location.listed();
    try {
      return scripttext::identity_of(file.location.name());
    } catch (const scripttext::Exception&) {
      return std::nullopt;  // it fails when it is processed
    }
  }

  // Files reached by their own names first, then those reached through
  // links: a file is taken by the first of its names, and a link to it never
  // takes the place of the file itself.
  void skip_second_names() {
    std::map<FileIdentity, fs::path> first_names;
    const auto mark = [&](std::size_t i) {
      ListedFile& file = files_[i];
      const auto found = identity(file);
      if (!found) return;
      const auto [first, added] = first_names.try_emplace(*found, file.path());
      if (!added) file.skipped = "same file as " + scripttext::path_to_utf8(first->second);
    };
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!std::ranges::binary_search(followed_, i)) mark(i);
    }
    for (const std::size_t i : followed_) mark(i);
  }

  const WalkRules& rules_;
  const ExcludePatterns exclude_;
  std::set<std::string> ignored_;  // what git ignores in the tree being walked, relative to it
  std::size_t excluded_ = 0;
  std::size_t ignored_count_ = 0;
  std::vector<fs::path> roots_;
  std::vector<ListedFile> files_;
  std::vector<std::size_t> followed_;  // in increasing order
};

}  // namespace

std::string lower_ascii(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

FileList files_to_recode(std::span<const fs::path> paths, const WalkRules& rules) {
  Walk walk(rules, paths);
  for (const auto& path : paths) {
    std::error_code not_a_folder;
    if (path != "-" && fs::is_directory(path, not_a_folder)) {
      walk.folder(path);
    } else {
      walk.file(path);
    }
  }
  return std::move(walk).take();
}

}  // namespace quorvane_cli
