// Names and messages on POSIX.

#include <filesystem>
#include <string>
#include <system_error>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_names.h"

namespace scripttext {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string full_path_for_message(const fs::path& file_name) {
  // Lexical only, like the system's full-path function on Windows: links are
  // not resolved and the file need not exist. As there, a name ending in "."
  // or ".." names a folder without a final slash; one ending in "/" keeps it.
  std::error_code ignored;
  fs::path full = fs::absolute(file_name, ignored);
  if (full.empty()) full = file_name;
  std::string text = path_to_utf8(full.lexically_normal());
  const bool given_with_slash = file_name.native().ends_with('/');
  if (text.size() > 1 && text.ends_with('/') && !given_with_slash) text.pop_back();
  return text;
}

std::string detail::system_message(int error_code) {
  return std::system_category().message(error_code);
}

}  // namespace scripttext
