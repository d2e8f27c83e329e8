// Wildcards in the tool's paths: the rules on every system, and on Windows
// the real program expanding them in a folder of its own.

#include "cli/wildcards.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "tests/cli/cli_run.h"
#include "tests/files/temp_folder.h"
#endif

namespace {

using namespace quorvane_cli;

std::string shown(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) {
    out += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : "\\u" + std::to_string(unit);
  }
  return out;
}

struct SplitCase {
  std::u16string argument;
  std::optional<WildcardPattern> split;
};

TEST(Wildcards, OnlyTheLastComponentIsAPatternAndTheFolderPartStaysAsWritten) {
  const SplitCase cases[] = {
      {u"*.sma", WildcardPattern{u"", u"*.sma"}},
      {u"Scripts\\*.SMA", WildcardPattern{u"Scripts\\", u"*.SMA"}},
      {u"Scripts/sub/?.inc", WildcardPattern{u"Scripts/sub/", u"?.inc"}},
      {u"C:*.sma", WildcardPattern{u"C:", u"*.sma"}},
      {u"C:\\*", WildcardPattern{u"C:\\", u"*"}},
      {u"..\\x\\*.sma", WildcardPattern{u"..\\x\\", u"*.sma"}},
      {u"\\\\?\\C:\\x\\*.sma", WildcardPattern{u"\\\\?\\C:\\x\\", u"*.sma"}},
      {u"\\\\server\\share\\a?.sma", WildcardPattern{u"\\\\server\\share\\", u"a?.sma"}},
      {u"Плагины\\плагин*", WildcardPattern{u"Плагины\\", u"плагин*"}},
      // The `?` of the prefix is no wildcard.
      {u"\\\\?\\C:\\x\\a.sma", std::nullopt},
      // Wildcards in a folder are left to the system, which refuses them.
      {u"a*\\b.sma", std::nullopt},
      {u"x[1].sma", std::nullopt},
      {u"Scripts\\", std::nullopt},
      {u"-", std::nullopt},
      {u"1:*.sma", WildcardPattern{u"", u"1:*.sma"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(shown(c.argument));
    const auto split = wildcard_pattern(c.argument);
    ASSERT_EQ(split.has_value(), c.split.has_value());
    if (!split) continue;
    EXPECT_EQ(shown(split->folder), shown(c.split->folder));
    EXPECT_EQ(shown(split->pattern), shown(c.split->pattern));
  }
}

struct MatchCase {
  std::u16string pattern;
  std::u16string name;
  bool matches;
};

// Pattern and name as the caller gives them, both in upper case.
TEST(Wildcards, StarAndQuestionMarkMatchAsOnWindows) {
  const MatchCase cases[] = {
      {u"*.SMA", u"A.SMA", true},
      {u"*.SMA", u".SMA", true},
      {u"*.SMA", u"A.SMAX", false},
      {u"*.SMA", u"A.SMA.BAK", false},
      {u"*.SMA", u"A.INC", false},
      {u"?.INC", u"A.INC", true},
      {u"?.INC", u"AB.INC", false},
      {u"?.INC", u".INC", false},
      // One character, whatever its units: a surrogate pair is one.
      {u"?.INC", u"\U0001F600.INC", true},
      {u"??.INC", u"\U0001F600.INC", false},
      {u"*?.INC", u"\U0001F600.INC", true},
      {u"A*B*C", u"AXXBYYC", true},
      {u"A*B*C", u"AXXBYY", false},
      {u"A*B", u"ABAB", true},
      {u"*AB", u"AAB", true},
      {u"**.SMA", u"A.SMA", true},
      {u"A*", u"A", true},
      {u"PLUGIN.SMA", u"PLUGIN.SMA", true},
      // *.* is every name, and X.* takes X itself.
      {u"*.*", u"MAKEFILE", true},
      {u"*.*", u"A.B.C", true},
      {u"PLUGIN.*", u"PLUGIN", true},
      {u"PLUGIN.*", u"PLUGINS", false},
      {u"PLUGIN.*", u"PLUGIN.SMA", true},
      // Brackets are characters of a name, never a set.
      {u"[AB].SMA", u"A.SMA", false},
      {u"[AB].SMA", u"[AB].SMA", true},
      {u"X[?].SMA", u"X[1].SMA", true},
      {u"X[*].SMA", u"X1.SMA", false},
      // The folder itself and its parent are never taken.
      {u"*", u".", false},
      {u"*", u"..", false},
      {u".*", u"..", false},
      {u"*.*", u".", false},
      {u"?", u".", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.matches)
        << shown(c.pattern) << " against " << shown(c.name);
  }
}

// Upper case as the system would give it, for ASCII and Russian letters.
std::u16string upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if ((c >= u'a' && c <= u'z') || (c >= u'а' && c <= u'я'))
      c = static_cast<char16_t>(c - 0x20);
    else if (c == u'ё')
      c = u'Ё';
  }
  return out;
}

TEST(Wildcards, MatchesIgnoreCaseAndComeInOrdinalOrderOfTheirUpperCase) {
  const std::vector<std::u16string> names = {u"b.sma",    u".",     u"Плагин.sma", u"..",    u"_x.sma",
                                             u"a.Sma",    u"Z.SMA", u"c.inc",      u"A.SMA", u"плагин2.SMA",
                                             u"ёлка.sma", u"sma",   u"x.smax"};
  const auto listed = [&](std::u16string_view pattern) {
    std::vector<std::string> out;
    for (const auto& name : matching_names(pattern, names, upper)) out.push_back(shown(name));
    return out;
  };
  const auto as_shown = [](std::initializer_list<std::u16string_view> list) {
    std::vector<std::string> out;
    for (const auto name : list) out.push_back(shown(name));
    return out;
  };
  // `_` comes after the letters, as in upper case it does; names that differ
  // only in case (a case-sensitive folder) keep one order.
  EXPECT_EQ(listed(u"*.sma"), as_shown({u"A.SMA", u"a.Sma", u"b.sma", u"Z.SMA", u"_x.sma", u"ёлка.sma",
                                        u"Плагин.sma", u"плагин2.SMA"}));
  EXPECT_EQ(listed(u"*.SMA"), listed(u"*.sma"));
  EXPECT_EQ(listed(u"ПЛАГИН*"), as_shown({u"Плагин.sma", u"плагин2.SMA"}));
  EXPECT_EQ(listed(u"?.inc"), as_shown({u"c.inc"}));
  EXPECT_EQ(listed(u"*.txt"), as_shown({}));
  EXPECT_EQ(listed(u"*").size(), names.size() - 2);
}

#ifdef _WIN32

using testing_cli::CliRun;
using testing_cli::run_cli;
using testing_files::read_bytes;
using testing_files::TempFolder;
using testing_files::write_bytes;
namespace fs = std::filesystem;

const std::string kOld = "x\n";
const std::string kRecoded =
    "\xEF\xBB\xBF"
    "x\r\n";

// Every file of the scratch folder, each out of form until a run recodes it.
const char* const kFiles[] = {"a.sma",      "B.SMA",          "c.Sma",      "d.inc",
                              "notes.txt",  "x[1].sma",       "out.txt",    "sub/1.inc",
                              "sub/22.inc", "more.sma/e.sma", "Плагин.sma", "hidden.sma"};

struct CliCase {
  std::string what;
  std::string working;  // inside the scratch folder
  std::vector<std::string> arguments;
  std::vector<std::string> reported;  // the names -v reports, in order
  int status;
  std::string error;  // a part of standard error, when the run fails
};

// A scratch folder holding every file of kFiles, hidden.sma hidden.
class Scratch {
 public:
  Scratch() {
    for (const char* name : kFiles) {
      fs::create_directories((folder_ / name).parent_path());
      write_bytes(folder_ / name, kOld);
    }
    ::SetFileAttributesW((folder_ / "hidden.sma").c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
  [[nodiscard]] const fs::path& path() const { return folder_.path(); }

  // The files a run recoded, by the names it reported from `working`: every
  // other is as it was.
  void expect_recoded_exactly(const std::vector<std::string>& reported, const fs::path& working) const {
    for (const char* name : kFiles) {
      const fs::path file = fs::weakly_canonical(folder_ / name);
      bool recoded = false;
      for (const std::string& shown_name : reported) {
        const fs::path path = scripttext::path_from_utf8(shown_name);
        recoded |= fs::weakly_canonical(path.is_absolute() ? path : working / path) == file;
      }
      EXPECT_EQ(read_bytes(folder_ / name), recoded ? kRecoded : kOld) << name;
    }
  }

 private:
  TempFolder folder_;
};

std::vector<std::string> reported_names(const std::string& out) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    names.push_back(line.substr(0, line.find(": ")));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return names;
}

TEST(WindowsWildcards, TheProgramExpandsPatternsInTheFolderAsWritten) {
  // A folder part as written is kept in the names, an absolute one too.
  const Scratch for_absolute;
  const std::string absolute = scripttext::path_to_utf8(for_absolute.path());
  const CliCase cases[] = {
      {"every script, a folder among them",
       "",
       {"*.sma"},
       {"a.sma", "B.SMA", "c.Sma", "more.sma\\e.sma", "x[1].sma", "Плагин.sma"},
       0,
       ""},
      {"in upper case",
       "",
       {"*.SMA"},
       {"a.sma", "B.SMA", "c.Sma", "more.sma\\e.sma", "x[1].sma", "Плагин.sma"},
       0,
       ""},
      {"a Russian pattern", "", {"плагин.*"}, {"Плагин.sma"}, 0, ""},
      {"one character in a sub-folder", "", {"sub\\?.inc"}, {"sub\\1.inc"}, 0, ""},
      {"the parent folder", "sub", {"..\\*.inc"}, {"..\\d.inc"}, 0, ""},
      {"an absolute folder", "", {absolute + "\\*.inc"}, {absolute + "\\d.inc"}, 0, ""},
      {"brackets named as they are", "", {"x[1].sma"}, {"x[1].sma"}, 0, ""},
      {"a hidden file named as it is", "", {"hidden.sma"}, {"hidden.sma"}, 0, ""},
      {"a pattern that matches nothing, beside a file",
       "",
       {"none*.sma", "d.inc"},
       {"d.inc"},
       1,
       "none*.sma: error: Cannot open file \""},
      {"brackets are no set", "", {"[ab].sma"}, {}, 1, "[ab].sma: error: Cannot open file \""},
      {"-o's value is no pattern", "", {"a.sma", "-o", "out.*"}, {}, 1, "error: Cannot create file \""},
      {"-o with a pattern of several files",
       "",
       {"*.inc", "sub\\*.inc", "-o", "x.sma"},
       {},
       2,
       "-o takes exactly one input file"},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Scratch fresh;
    const Scratch& scratch = c.arguments.front().starts_with(absolute) ? for_absolute : fresh;
    std::vector<std::string> arguments = {"-v"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const fs::path working = scratch.path() / scripttext::path_from_utf8(c.working);
    const CliRun run = run_cli(arguments, working);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(reported_names(run.out), c.reported) << run.out;
    if (c.error.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    scratch.expect_recoded_exactly(c.reported, working);
  }
}

#endif

}  // namespace
