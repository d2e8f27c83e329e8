// The globs of --exclude, and which paths of a walk they leave out.
#include "cli/exclude.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvane_cli::ExcludePatterns;
using quorvane_cli::glob_matches;

struct GlobCase {
  const char* glob;
  const char* path;
  bool matches;
};

TEST(Exclude, GlobsMatchWithinANameOrAcrossNames) {
  const GlobCase cases[] = {
      {"*.sma", "a.sma", true},
      {"*.sma", "sub/a.sma", false},  // * stays within a name
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcab", false},
      {"**/a.sma", "a.sma", true},  // **/ may stand for no folder
      {"**/a.sma", "x/y/a.sma", true},
      {"**/a.sma", "xa.sma", false},
      {"x/**/a.sma", "x/a.sma", true},
      {"x/**/a.sma", "x/y/z/a.sma", true},
      {"x/**", "x/y/z", true},
      {"x/**", "x", false},
      {"x**", "x/y", true},  // ** within a name crosses names too
      {"x?z", "xyz", true},
      {"x?z", "x/z", false},  // ? is no "/"
      {"x?z", "xz", false},
      {"?.sma", "\xD0\xB6.sma", true},  // ? is a character, not a byte
      {"??.sma", "\xD0\xB6.sma", false},
      {"[ab].sma", "a.sma", false},  // [ is itself
      {"[ab].sma", "[ab].sma", true},
      {"A.SMA", "a.sma", false},
      // Stars that would make a backtracking matcher take exponential time.
      {"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**a**a**a**a**a**a**b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a", false},
  };
  for (const GlobCase& c : cases)
    EXPECT_EQ(glob_matches(c.glob, c.path, false), c.matches) << c.glob << " " << c.path;
  EXPECT_TRUE(glob_matches("A.SMA", "a.sma", true));
  EXPECT_FALSE(glob_matches("*.Inc", "x/y.INC", true));  // folded, but * is still no "/"
}

TEST(Exclude, AGlobWithoutASlashMatchesANameAndOneWithAPathFromTheFolderGiven) {
  const std::vector<std::string> globs = {"*.bak", "build/", "/top.sma", "old/*.inc"};
  const ExcludePatterns patterns(globs);
  const struct {
    const char* path;
    bool folder;
    bool excluded;
  } cases[] = {
      {"x.bak", false, true},          {"a/b/x.bak", false, true},    {"x.bak", true, true},
      {"build", true, true},           {"a/build", true, true},       {"build", false, false},
      {"top.sma", false, true},        {"sub/top.sma", false, false}, {"old/a.inc", false, true},
      {"sub/old/a.inc", false, false}, {"old/x/a.inc", false, false}, {"kept.sma", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(patterns.excludes(c.path, c.folder), c.excluded) << c.path;
}

}  // namespace
