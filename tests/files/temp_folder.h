#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
// Names are given in UTF-8 and reported in UTF-8 on every system.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "scripttext/files/file_names.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "scripttext/files/file_access.h"
#endif

namespace testing_files {

// Saves made meanwhile name their temporary files from the start, as on a
// file system without O_TMPFILE (Windows always does).
class NamedTemporaryFiles {
 public:
  NamedTemporaryFiles() { name_them(true); }
  ~NamedTemporaryFiles() { name_them(false); }
  NamedTemporaryFiles(const NamedTemporaryFiles&) = delete;
  NamedTemporaryFiles& operator=(const NamedTemporaryFiles&) = delete;

 private:
  static void name_them([[maybe_unused]] bool named) {
#ifndef _WIN32
    scripttext::set_temporary_files_named(named);
#endif
  }
};

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("quorvane-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // Read-only files (and, on Windows, their read-only attribute) would stop the removal.
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                      ignored);
    }
    fs::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / scripttext::path_from_utf8(name);
  }

  // Names of everything in the folder, to see that no temporary file is left.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.insert(scripttext::path_to_utf8(entry.path().filename()));
    }
    return names;
  }

 private:
  std::filesystem::path path_;
};

// The name as a test writes it in a message or on a command line.
inline std::string utf8_name(const std::filesystem::path& file) {
  return scripttext::path_to_utf8(file);
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + utf8_name(file));
}

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32
inline unsigned permission_bits(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}
#endif

}  // namespace testing_files
