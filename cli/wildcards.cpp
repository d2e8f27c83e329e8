#include "cli/wildcards.h"

#include <algorithm>
#include <tuple>

namespace quorvane_cli {
namespace {

constexpr std::u16string_view kWildcards = u"*?";

[[nodiscard]] bool is_drive_letter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Where the last component of a name begins.
[[nodiscard]] std::size_t last_component(std::u16string_view argument) {
  const std::size_t separator = argument.find_last_of(u"\\/");
  if (separator != std::u16string_view::npos) return separator + 1;
  // "C:*.sma": the current folder of drive C.
  if (argument.size() >= 2 && argument[1] == u':' && is_drive_letter(argument[0])) return 2;
  return 0;
}

// Units of the character that starts at `at`: two for a surrogate pair.
[[nodiscard]] std::size_t character_size(std::u16string_view text, std::size_t at) {
  const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF &&
                    text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
  return pair ? 2 : 1;
}

// `*` and `?` alone. On a mismatch the last `*` takes one more character and
// the rest is tried again from there: no more than linear work per `*`.
[[nodiscard]] bool matches_stars(std::u16string_view pattern, std::u16string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::u16string_view::npos;  // the pattern just after the last `*`
  std::size_t star_name = 0;                     // where the name's part after that `*` begins
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = ++p;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      n += pattern[p] == u'?' ? character_size(name, n) : 1;
      ++p;
    } else if (star != std::u16string_view::npos) {
      star_name += character_size(name, star_name);
      p = star;
      n = star_name;
    } else {
      return false;
    }
  }
  return pattern.find_first_not_of(u'*', p) == std::u16string_view::npos;
}

}  // namespace

std::optional<WildcardPattern> wildcard_pattern(std::u16string_view argument) {
  const std::size_t start = last_component(argument);
  if (argument.find_first_of(kWildcards, start) == std::u16string_view::npos) return std::nullopt;
  return WildcardPattern{std::u16string(argument.substr(0, start)), std::u16string(argument.substr(start))};
}

bool wildcard_matches(std::u16string_view pattern, std::u16string_view name) {
  if (name == u"." || name == u"..") return false;
  if (matches_stars(pattern, name)) return true;
  // "x.*" matches "x" too: the dot stands for the end of a name without one.
  return pattern.ends_with(u".*") && matches_stars(pattern.substr(0, pattern.size() - 2), name);
}

std::vector<std::u16string> matching_names(std::u16string_view pattern, std::span<const std::u16string> names,
                                           UpperCase upper) {
  const std::u16string upper_pattern = upper(pattern);
  struct Match {
    std::u16string upper;
    std::u16string name;
  };
  std::vector<Match> matches;
  for (const std::u16string& name : names) {
    std::u16string upper_name = upper(name);
    if (wildcard_matches(upper_pattern, upper_name)) matches.push_back({std::move(upper_name), name});
  }
  std::ranges::sort(matches, [](const Match& a, const Match& b) {
    return std::tie(a.upper, a.name) < std::tie(b.upper, b.name);
  });
  std::vector<std::u16string> sorted;
  sorted.reserve(matches.size());
  for (Match& match : matches) sorted.push_back(std::move(match.name));
  return sorted;
}

}  // namespace quorvane_cli
