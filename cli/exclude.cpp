#include "cli/exclude.h"

#include <algorithm>
#include <utility>

namespace quorvane_cli {
namespace {

struct Token {
  enum class Kind { literal, one, star, any_run, any_folders };
  Kind kind = Kind::literal;
  char literal = 0;
};

[[nodiscard]] std::vector<Token> tokens_of(std::string_view glob) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < glob.size();) {
    if (glob[i] == '?') {
      tokens.push_back({Token::Kind::one});
      ++i;
    } else if (glob[i] != '*') {
      tokens.push_back({Token::Kind::literal, glob[i]});
      ++i;
    } else if (i + 1 == glob.size() || glob[i + 1] != '*') {
      tokens.push_back({Token::Kind::star});
      ++i;
    } else {
      const bool starts_a_name = i == 0 || glob[i - 1] == '/';
      std::size_t end = i;
      while (end < glob.size() && glob[end] == '*') ++end;
      // "**/" between names also stands for no folder at all: "a/**/b" takes "a/b".
      const bool folders = starts_a_name && end < glob.size() && glob[end] == '/';
      tokens.push_back({folders ? Token::Kind::any_folders : Token::Kind::any_run});
      i = folders ? end + 1 : end;
    }
  }
  return tokens;
}

[[nodiscard]] char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The bytes of the UTF-8 character that starts with `lead`: `?` stands for a character, not a byte.
[[nodiscard]] std::size_t character_size(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

}  // namespace

// Matched from the end, a row of the pattern's tokens at a time: no pattern
// can make it backtrack, whatever its stars.
bool glob_matches(std::string_view glob, std::string_view path, bool fold_case) {
  const std::vector<Token> tokens = tokens_of(glob);
  const std::size_t size = path.size();
  // rest[j]: whether the tokens after the current one match path[j..].
  std::vector<unsigned char> rest(size + 1, 0);
  std::vector<unsigned char> here(size + 1, 0);
  rest[size] = 1;
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
    bool through_a_folder = false;  // for "**/": a "/" at or after j with the rest matching after it
    for (std::size_t j = size + 1; j-- > 0;) {
      const bool more = j < size;
      switch (token->kind) {
        case Token::Kind::literal:
          here[j] = more &&
                    (fold_case ? folded(path[j]) == folded(token->literal) : path[j] == token->literal) &&
                    rest[j + 1];
          break;
        case Token::Kind::one:
          here[j] = more && path[j] != '/' && rest[std::min(size, j + character_size(path[j]))];
          break;
        case Token::Kind::star:
          here[j] = rest[j] || (more && path[j] != '/' && here[j + 1]);
          break;
        case Token::Kind::any_run:
          here[j] = rest[j] || (more && here[j + 1]);
          break;
        case Token::Kind::any_folders:
          through_a_folder = more && ((path[j] == '/' && rest[j + 1]) || through_a_folder);
          here[j] = rest[j] || through_a_folder;
          break;
      }
    }
    std::swap(rest, here);
  }
  return rest[0] != 0;
}

ExcludePatterns::ExcludePatterns(std::span<const std::string> globs) {
  for (std::string glob : globs) {
    Pattern pattern;
    pattern.folders_only = glob.ends_with('/');
    while (glob.ends_with('/')) glob.pop_back();
    pattern.whole_path = glob.find('/') != std::string::npos;
    if (glob.starts_with('/')) glob.erase(0, glob.find_first_not_of('/'));
    if (glob.empty()) continue;
    pattern.glob = std::move(glob);
    patterns_.push_back(std::move(pattern));
  }
}

bool ExcludePatterns::excludes(std::string_view relative_path, bool folder) const {
#ifdef _WIN32
  constexpr bool kFoldCase = true;
#else
  constexpr bool kFoldCase = false;
#endif
  const std::string_view name = relative_path.substr(relative_path.rfind('/') + 1);
  for (const Pattern& pattern : patterns_) {
    if (pattern.folders_only && !folder) continue;
    if (glob_matches(pattern.glob, pattern.whole_path ? relative_path : name, kFoldCase)) return true;
  }
  return false;
}

}  // namespace quorvane_cli
