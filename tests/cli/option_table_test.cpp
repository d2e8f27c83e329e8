// The options are written once, in cli/option_table.h. The parser and the
// help are made from the table; the man page, the README and each shell's
// completion are written by hand, and held to it here: each must name every
// option of the table and no other, and a completion must offer for each
// value what the table says.

#include "cli/option_table.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/options.h"
#include "tests/files/temp_folder.h"

namespace {

using quorvane_cli::kOptions;
using quorvane_cli::OptionRow;
using quorvane_cli::ValueKind;
using testing_files::read_bytes;

// The packaging files and the README are read from the source tree, so the build has to define
// QUORVANE_SOURCE_DIR as its folder.
[[nodiscard]] std::string source_file(const std::string& name) {
  return read_bytes(std::filesystem::path(QUORVANE_SOURCE_DIR) / name);
}

// What a shell can offer for a value: numbers and free text alike get nothing.
enum class Offer { flag, file, encoding, nothing };

// Numbers and free text become one Offer, so a completion that lists a number option among its
// text options still agrees with the table. The switch has no default, which lets a compiler that
// warns of unhandled enumerators point here when ValueKind grows.
[[nodiscard]] Offer offer_of(ValueKind kind) {
  switch (kind) {
    case ValueKind::none:
      return Offer::flag;
    case ValueKind::file:
      return Offer::file;
    case ValueKind::encoding:
      return Offer::encoding;
    case ValueKind::number:
    case ValueKind::text:
      return Offer::nothing;
  }
  return Offer::nothing;
}

// Each name of each option ("-o" and "--output"), with what is offered for its value.
using Offers = std::map<std::string, Offer>;

[[nodiscard]] Offers table_offers() {
  Offers offers;
  // Both names of a row get the same offer: a row with -o, --output and ValueKind::file adds two
  // entries, both Offer::file. A row without a short name adds one.
  for (const OptionRow& row : kOptions)
    for (const std::string_view name : {row.short_name, row.long_name})
      if (!name.empty()) offers.emplace(name, offer_of(row.kind));
  return offers;
}

// The man page and the README offer nothing to complete, so their tests fill an Offers with
// Offer::flag as a placeholder and compare the names alone through this.
[[nodiscard]] std::set<std::string> names_of(const Offers& offers) {
  std::set<std::string> names;
  for (const auto& [name, offer] : offers) names.insert(name);
  return names;
}

// Each long name of the table with its value's name ("" for a flag).
[[nodiscard]] std::map<std::string, std::string> table_values() {
  std::map<std::string, std::string> values;
  for (const OptionRow& row : kOptions) values.emplace(row.long_name, row.value);
  return values;
}

// Any white space parts the words, line breaks included, so a list in the bash script may run over
// several lines.
[[nodiscard]] std::vector<std::string> words_of(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The text from the line `heading` to the next line that starts with `next`.
[[nodiscard]] std::string section(const std::string& text, const std::string& heading,
                                  const std::string& next) {
  // The heading has to fill its line, with a line feed right before and after it. Otherwise the
  // result is empty, which the callers assert against.
  const std::size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  // The search begins past the heading's own line, since ".SH OPTIONS" itself starts with ".SH ".
  // With start at 100 and that heading of 11 characters, it begins at 113.
  const std::size_t end = text.find("\n" + next, start + heading.size() + 2);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "--" and "output" as "--output". Appended, not prefixed: GCC 12 takes a prefix for an overlapping copy.
[[nodiscard]] std::string option_named(std::string dashes, const std::string& name) {
  return dashes += name;
}

// bash: the words of the lists named by what completes their values.
[[nodiscard]] Offers bash_offers(const std::string& script) {
  static const std::map<std::string, Offer> kLists = {{"flags", Offer::flag},
                                                      {"file_values", Offer::file},
                                                      {"encoding_values", Offer::encoding},
                                                      {"number_values", Offer::nothing},
                                                      {"text_values", Offer::nothing}};
  // The pattern holds a parenthesis followed by a quote, which would end a plain raw string, hence
  // the delimiter "re". From local flags="-a --all" it takes "flags" and "-a --all".
  static const std::regex kList(R"re(local (\w+)="([^"]*)")re");
  Offers offers;
  for (std::sregex_iterator it(script.begin(), script.end(), kList), end; it != end; ++it) {
    const auto list = kLists.find((*it)[1].str());
    // Other quoted locals are no option lists. A new kind of list needs its name in kLists, or its
    // options count as missing.
    if (list == kLists.end()) continue;
    for (const std::string& word : words_of((*it)[2].str())) offers.emplace(word, list->second);
  }
  return offers;
}

// zsh: one _arguments argument a line, '(excluded)'{-o+,--output=}'[help]:message:action'; the message
// "file" or "encoding" names what is offered, any other offers nothing.
[[nodiscard]] Offers zsh_offers(const std::string& script) {
  // Group 1 holds names in braces, group 2 a single quoted name, group 3 the message. The excluded
  // names are matched outside the groups, so they are not taken for the options the line declares.
  static const std::regex kArgument(
      R"(^\s+(?:'\([^)]*\)')?(?:\{([^}]*)\}|'\*?([^'\[]+))'?\[[^\]]*\](?::(\w+):)?)");
  // The match stops before "+" and "=", which tell zsh how the value is attached: "-o+,--output="
  // gives "-o" and "--output".
  static const std::regex kName(R"(-{1,2}[A-Za-z][A-Za-z-]*)");
  Offers offers;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    std::smatch row;
    if (!std::regex_search(line, row, kArgument)) continue;
    const std::string message = row[3].str();
    const Offer offer = message.empty()         ? Offer::flag
                        : message == "file"     ? Offer::file
                        : message == "encoding" ? Offer::encoding
                                                : Offer::nothing;
    // One of the two groups has matched, never both. The text is kept in a variable because the
    // regex iterators point into it.
    const std::string names = row[1].matched ? row[1].str() : row[2].str();
    for (std::sregex_iterator it(names.begin(), names.end(), kName), end; it != end; ++it)
      offers.emplace(it->str(), offer);
  }
  return offers;
}

// fish: a `complete` line an option: -F offers files, __quorvane_cli_encodings the encodings,
// -x or -r alone nothing.
[[nodiscard]] Offers fish_offers(const std::string& script) {
  static const std::regex kShort(R"( -s (\S+))");
  static const std::regex kLong(R"( -l (\S+))");
  Offers offers;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("complete -c quorvane-cli ")) continue;
    // The order matters: a line with both -r and -F offers files, so -F is tested before -r. The
    // whole line is searched, description included, so a description must not contain these
    // switches after a space.
    const Offer offer = line.find(" -F") != std::string::npos                        ? Offer::file
                        : line.find("__quorvane_cli_encodings") != std::string::npos ? Offer::encoding
                        : line.find(" -x") != std::string::npos || line.find(" -r") != std::string::npos
                            ? Offer::nothing
                            : Offer::flag;
    std::smatch name;
    // fish writes the names without dashes, so they are put back to match the table's keys. A line
    // with both -s and -l adds two entries.
    if (std::regex_search(line, name, kShort)) offers.emplace(option_named("-", name[1].str()), offer);
    if (std::regex_search(line, name, kLong)) offers.emplace(option_named("--", name[1].str()), offer);
  }
  return offers;
}

// PowerShell: @{ Names = '-o', '--output'; Value = 'file'; ... }.
[[nodiscard]] Offers powershell_offers(const std::string& script) {
  static const std::regex kEntry(R"(Names = ([^;]+); Value = '(\w+)')");
  static const std::regex kName(R"('(-[^']+)')");
  static const std::map<std::string, Offer> kValues = {{"none", Offer::flag},
                                                       {"file", Offer::file},
                                                       {"encoding", Offer::encoding},
                                                       {"number", Offer::nothing},
                                                       {"text", Offer::nothing}};
  Offers offers;
  for (std::sregex_iterator it(script.begin(), script.end(), kEntry), end; it != end; ++it) {
    const auto value = kValues.find((*it)[2].str());
    // An unknown Value fails the test but does not stop it: gtest's ASSERT macros return without a
    // value, which this function cannot do. The next line then skips the entry, as there is no
    // offer to read.
    EXPECT_NE(value, kValues.end()) << it->str();
    if (value == kValues.end()) continue;
    const std::string names = (*it)[1].str();
    // The outer loop's end serves here too: a default-made regex iterator equals any that has run
    // out, whatever text it went through.
    for (std::sregex_iterator name(names.begin(), names.end(), kName); name != end; ++name)
      offers.emplace((*name)[1].str(), value->second);
  }
  return offers;
}

// The other tests lean on these rules. Their maps are keyed by name, so a repeated name would
// vanish in them, and the pattern for the help accepts long names in lower case and hyphens alone.
TEST(OptionTable, EachNameIsOneOptionsAndLooksLikeOne) {
  std::set<std::string> seen;
  for (const OptionRow& row : kOptions) {
    EXPECT_TRUE(std::regex_match(std::string(row.long_name), std::regex("--[a-z][a-z-]*"))) << row.long_name;
    if (!row.short_name.empty()) {
      EXPECT_TRUE(std::regex_match(std::string(row.short_name), std::regex("-[A-Za-z]"))) << row.short_name;
    }
    // The parser's test tells a flag by its empty value, the completions by its kind, so the two
    // must agree.
    EXPECT_EQ(row.value.empty(), row.kind == ValueKind::none) << row.long_name;
    EXPECT_EQ(row.help.find('\n'), std::string_view::npos) << row.long_name;
    for (const std::string_view name : {row.short_name, row.long_name}) {
      if (!name.empty()) {
        // Short and long names share one set, and emplace reports false for a name already there.
        // Empty short names are left out, or two rows without one would count as a repeat.
        EXPECT_TRUE(seen.emplace(name).second) << name << " twice";
      }
    }
  }
}

TEST(OptionTable, TheParserDeclaresEveryOptionOfTheTableAndNoOther) {
  // Whole triples are compared, so a short name tied to the wrong long name fails even when both
  // names exist. The order of declaration does not matter.
  std::set<std::tuple<std::string, std::string, bool>> declared;
  for (const quorvane_cli::DeclaredOption& option : quorvane_cli::declared_options())
    declared.emplace(option.short_name, option.long_name, option.takes_value);
  std::set<std::tuple<std::string, std::string, bool>> table;
  for (const OptionRow& row : kOptions)
    table.emplace(std::string(row.short_name), std::string(row.long_name), !row.value.empty());
  EXPECT_EQ(declared, table);
}

TEST(OptionTable, TheHelpGivesEachOptionWithItsValueOnce) {
  const std::string help = quorvane_cli::help_text();
  // A row "  -o, --output FILE  Text" gives "-o", "--output" and "FILE". Without a short name, six
  // spaces stand before the long one. Two spaces or the line's end must follow, so a name cannot
  // run into its description.
  static const std::regex kRow(R"(^  (?:(-[A-Za-z]), |    )(--[a-z-]+)(?: ([A-Z]+))?(?:  |\n))");
  std::map<std::string, std::string> values;
  std::set<std::string> short_names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Headings and continued descriptions are passed over, but a line that starts like an option
    // has to match in full.
    if (!line.starts_with("  -") && !line.starts_with("      --")) continue;
    std::smatch row;
    // getline drops the line break that the pattern needs after a row with no description beside
    // it.
    const std::string text = line + "\n";
    ASSERT_TRUE(std::regex_search(text, row, kRow)) << line;
    EXPECT_TRUE(values.emplace(row[2].str(), row[3].str()).second) << line;
    if (row[1].matched) short_names.insert(row[1].str());
    EXPECT_LE(line.size(), 80U) << line;
  }
  EXPECT_EQ(values, table_values());
  std::set<std::string> table_short_names;
  for (const OptionRow& row : kOptions)
    if (!row.short_name.empty()) table_short_names.emplace(row.short_name);
  EXPECT_EQ(short_names, table_short_names);
}

// The man page: the tags of its OPTIONS section, with the value's name in italics.
TEST(OptionTable, TheManPageDescribesEveryOptionAndNoOther) {
  const std::string options = section(source_file("packaging/quorvane-cli.1.in"), ".SH OPTIONS", ".SH ");
  ASSERT_FALSE(options.empty());
  // The page writes a hyphen as "\-", so "--dry-run" stands as "\-\-dry\-run" and the group takes
  // "dry\-run", which is turned back below.
  static const std::regex kLong(R"(\\-\\-((?:[a-z]|\\-)+))");
  static const std::regex kValue(R"(\\fI([A-Z]+)\\f)");
  // The dash must start the line or follow a space or the B of "\fB". This keeps the second dash
  // of "\-\-output" and the inner one of "\-\-dry\-run" from passing for short options.
  static const std::regex kShort(R"((?:^|[ B])\\-([A-Za-z])(?=[ "\\]|$))");
  Offers named;
  std::map<std::string, std::string> values;
  std::istringstream lines(options);
  bool tag = false;
  for (std::string line; std::getline(lines, line);) {
    // In the man macros the line after .TP is the tag. The flag is read before it is set anew, so
    // it speaks of the previous line, and options mentioned in a description do not count.
    const bool this_is_a_tag = tag;
    tag = line == ".TP";
    if (!this_is_a_tag) continue;
    std::smatch found;
    if (std::regex_search(line, found, kLong)) {
      const std::string name =
          option_named("--", std::regex_replace(found[1].str(), std::regex(R"(\\-)"), "-"));
      named.emplace(name, Offer::flag);
      std::smatch value;
      values.emplace(name, std::regex_search(line, value, kValue) ? value[1].str() : "");
    }
    for (std::sregex_iterator it(line.begin(), line.end(), kShort), end; it != end; ++it)
      named.emplace(option_named("-", (*it)[1].str()), Offer::flag);
  }
  EXPECT_EQ(names_of(named), names_of(table_offers()));
  EXPECT_EQ(values, table_values());
}

// The README: its table of options, each name in backquotes, the long one with its value's name.
TEST(OptionTable, TheReadmeListsEveryOptionAndNoOther) {
  const std::string options = section(source_file("README.md"), "### Options", "#");
  ASSERT_FALSE(options.empty());
  static const std::regex kName("`(-{1,2}[A-Za-z][A-Za-z-]*)(?: ([A-Z]+))?`");
  Offers named;
  std::map<std::string, std::string> values;
  std::istringstream lines(options);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    // The search starts at 1 to step over the bar that opens the row. The cut leaves out the later
    // cells, where a description may name other options.
    const std::string first_cell = line.substr(0, line.find('|', 1));
    for (std::sregex_iterator it(first_cell.begin(), first_cell.end(), kName), end; it != end; ++it) {
      const std::string name = (*it)[1].str();
      named.emplace(name, Offer::flag);
      // table_values is keyed by long names, so a short name must not enter this map. A flag's
      // unmatched group gives "", as the table does.
      if (name.starts_with("--")) values.emplace(name, (*it)[2].str());
    }
  }
  EXPECT_EQ(names_of(named), names_of(table_offers()));
  EXPECT_EQ(values, table_values());
}

TEST(OptionTable, EachCompletionOffersEveryOptionAndWhatItsValueTakes) {
  const struct {
    const char* file;
    Offers (*read)(const std::string&);
  } completions[] = {
      {"packaging/quorvane-cli.bash-completion", bash_offers},
      {"packaging/quorvane-cli.zsh-completion", zsh_offers},
      {"packaging/quorvane-cli.fish", fish_offers},
      {"packaging/quorvane-cli-completion.ps1", powershell_offers},
  };
  // The maps are compared whole, so a missing name, an extra one and a wrong offer all fail.
  // EXPECT lets the remaining shells be checked after one fails.
  for (const auto& completion : completions)
    EXPECT_EQ(completion.read(source_file(completion.file)), table_offers()) << completion.file;
}

}  // namespace
