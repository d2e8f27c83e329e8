#pragma once
// Wildcards in the paths of a command line. A Linux shell expands them before
// the tool starts; Windows hands them over as they were typed, and a Windows
// tool is expected to expand them itself. The rules live here, free of the
// system, so that every system's tests run them; only the Windows build lists
// folders with them (expanded_argument).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane_cli {

// An argument whose last component holds `*` or `?`: the folder part exactly
// as written (up to and including the last `\`, `/`, or the `:` of a drive),
// and the pattern after it. Wildcards elsewhere are left to the system, which
// refuses them (a `\\?\` prefix is no wildcard).
struct WildcardPattern {
  std::u16string folder;
  std::u16string pattern;
};
[[nodiscard]] std::optional<WildcardPattern> wildcard_pattern(std::u16string_view argument);

// Whether `name` matches `pattern`, unit for unit: `*` stands for any run of
// characters, `?` for one character (a surrogate pair is one), and a final
// `.*` also matches a name with no extension, as `*.*` matches every name on
// Windows. Nothing else is special: `[` and `]` are themselves. `.` and `..`
// never match.
[[nodiscard]] bool wildcard_matches(std::u16string_view pattern, std::u16string_view name);

// A name as Windows compares names: each UTF-16 unit in upper case.
using UpperCase = std::u16string (*)(std::u16string_view);

// The names that match `pattern` without regard to case, in a stable order:
// by their units in upper case, then, between names that differ only in case,
// by their own units.
[[nodiscard]] std::vector<std::u16string> matching_names(std::u16string_view pattern,
                                                         std::span<const std::u16string> names,
                                                         UpperCase upper);

#ifdef _WIN32
// The paths an argument stands for: itself when it names something that
// exists or holds no wildcard; else the folder's entries that match, neither
// hidden nor system ones, each after the folder part as written; and itself
// again when none does, so that it fails as a name that cannot be opened.
[[nodiscard]] std::vector<std::filesystem::path> expanded_argument(std::string_view utf8);
#endif

}  // namespace quorvane_cli
