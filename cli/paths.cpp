#include "cli/paths.h"

#include <algorithm>

#include "scripttext/file_names.h"

namespace quorvane_cli {

namespace fs = std::filesystem;

namespace {

[[nodiscard]] bool hidden(const fs::path& path) {
  return path.filename().native().starts_with(fs::path::value_type('.'));
}

[[nodiscard]] bool taken(const fs::path& file, std::span<const std::string> extensions) {
  const std::string extension = scripttext::path_to_utf8(file.extension());
  if (extension.size() < 2) return false;
  return std::ranges::find(extensions, lower_ascii(extension.substr(1))) != extensions.end();
}

// A folder that cannot be read is listed as it is, in its place: the run
// fails it alone, with the system's reason, and goes on with the rest.
void walk(const fs::path& folder, std::span<const std::string> extensions, std::vector<fs::path>& files) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    entries.push_back(*entry);
  if (error) {
    files.push_back(folder);
    return;
  }
  std::ranges::sort(entries, {}, [](const fs::directory_entry& entry) { return entry.path().filename(); });
  for (const auto& entry : entries) {
    std::error_code ignored;
    if (entry.is_symlink(ignored) && entry.is_directory(ignored)) continue;
    if (entry.is_directory(ignored)) {
      if (!hidden(entry.path())) walk(entry.path(), extensions, files);
    } else if (taken(entry.path(), extensions)) {
      files.push_back(entry.path());
    }
  }
}

}  // namespace

std::string lower_ascii(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::vector<fs::path> files_to_recode(std::span<const fs::path> paths,
                                      std::span<const std::string> extensions) {
  std::vector<fs::path> files;
  for (const auto& path : paths) {
    std::error_code not_a_folder;
    if (path != "-" && fs::is_directory(path, not_a_folder)) {
      walk(path, extensions, files);
    } else {
      files.push_back(path);
    }
  }
  return files;
}

}  // namespace quorvane_cli
