/*
 * Turns the command line into an Options value or the message of a usage error, and builds the
 * texts of --help and --list-encodings. For a parse, declare binds CLI11 to a Given and an
 * Options, the parse fills both, and checked then settles whatever depends on several values at
 * once. Option names, value names and help lines come from the rows of kOptions, so parser and
 * help cannot differ in them. declared_options runs the same declare without parsing. CLI11 holds
 * references to the bound objects, so these must live until the parse is over.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/option_table.h"
#include "cli/paths.h"
#include "cli/wildcards.h"
#include "scripttext/encodings/encoding_registry.h"
#include "scripttext/files/file_names.h"

namespace quorvane_cli {
namespace {

// The options beside the message are mere defaults, so a caller must look at usage_error first.
// The message must not be empty, since an empty one means success.
ParsedOptions usage_error(std::string message) {
  return {{}, std::move(message)};
}

// What --from names: "auto", or an encoding as candidate_from_label reads it,
// forced when a "!" follows it.
std::optional<SourceEncoding> source_encoding(std::string_view label) {
  // `named` and `forced` stay false here, so under detection a NUL still marks a file as binary
  // data.
  if (label == "auto") return SourceEncoding{true, {}};
  while (label.ends_with(' ')) label.remove_suffix(1);
  // Looked for only after trailing spaces are gone, so "cp1251! " is forced just as "cp1251!" is.
  const bool forced = label.ends_with('!');
  if (forced) label.remove_suffix(1);
  const auto candidate = scripttext::candidate_from_label(label);
  // The caller words the error, as it still has the label the way the user typed it.
  if (!candidate) return std::nullopt;
  return SourceEncoding{false, *candidate, true, forced};
}

// "sma,INC, txt" as {"sma", "inc", "txt"}: a leading dot and case do not count.
[[nodiscard]] std::vector<std::string> extension_list(std::string_view list) {
  std::vector<std::string> extensions;
  while (!list.empty()) {
    // Without a comma, find gives npos, and the minimum makes the rest of the list the last item.
    const std::size_t comma = std::min(list.find(','), list.size());
    std::string extension(list.substr(0, comma));
    // For "sma,INC" the first pass removes 4 characters and leaves "INC"; the second would remove
    // 4 of 3, which string_view does not allow, so the count is capped at 3.
    list.remove_prefix(std::min(comma + 1, list.size()));
    std::erase(extension, ' ');
    // Spaces are erased first, so that the dot of " .inc" is at the front by now. One dot goes, no
    // more.
    if (extension.starts_with('.')) extension.erase(0, 1);
    // Empty items are dropped: "sma,,inc" gives two extensions and "," gives none, which checked
    // refuses. Lower case is needed because the walk lowers a file's extension before it compares.
    if (!extension.empty()) extensions.push_back(lower_ascii(std::move(extension)));
  }
  return extensions;
}

// The values as CLI11 reads them: strings, turned into options once all are read.
struct Given {
  std::vector<std::string> inputs;
  // Optional, so that an option not given differs from one given an empty value.
  std::optional<std::string> output;
  std::optional<std::string> from;
  std::optional<std::string> extensions;
  bool help = false;
  bool version = false;
  bool list_encodings = false;
  // Kept apart from `verbose` until the end: Options has a single verbosity, in which a clash of
  // the two flags could no longer be seen.
  bool quiet = false;
  bool verbose = false;
  // The reverse of Options::git_ignore, which is on by default; a flag can only switch something
  // on.
  bool no_ignore = false;
};

// "-o,--output", as CLI11 takes an option's names.
[[nodiscard]] std::string cli11_names(const OptionRow& row) {
  std::string names(row.short_name);
  // A row without a short name gives "--json" alone, with no comma before it.
  if (!names.empty()) names += ',';
  return names += row.long_name;
}

// Binds by reference: `given` and `options` must outlive every parse of `app` and must not move
// before it.
void declare(CLI::App& app, Given& given, Options& options) {
  // Removes the help flag CLI11 brings along. It would clash with the table's own --help, and
  // would end the parse with an exception instead of setting given.help.
  app.set_help_flag();
  // Keeps an argument such as "/x" a path on Windows too, where CLI11 would otherwise take it for
  // an option.
  app.allow_windows_style_options(false);
  const auto flag = [&app](const OptionRow& row, bool& target) { app.add_flag(cli11_names(row), target); };
  // Giving such an option twice makes the parse throw, so neither value silently wins. The option
  // is returned so that --jobs can add its range check.
  const auto single = [&app](const OptionRow& row, auto& target) {
    return app.add_option(cli11_names(row), target)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  };
  flag(option_row("--help"), given.help);
  flag(option_row("--version"), given.version);
  flag(option_row("--list-encodings"), given.list_encodings);
  single(option_row("--output"), given.output);
  single(option_row("--from"), given.from);
  single(option_row("--ext"), given.extensions);
  // Each --exclude takes one pattern; the paths after it stay paths.
  app.add_option(cli11_names(option_row("--exclude")), options.exclude)->allow_extra_args(false);
  flag(option_row("--no-ignore"), given.no_ignore);
  flag(option_row("--check"), options.check);
  flag(option_row("--dry-run"), options.dry_run);
  flag(option_row("--json"), options.json);
  flag(option_row("--quiet"), given.quiet);
  flag(option_row("--verbose"), given.verbose);
  // An explicit 0 is refused, so a 0 in Options::jobs can only mean that the option was not given.
  single(option_row("--jobs"), options.jobs)->check(CLI::Range(1U, 4096U));
  flag(option_row("--keep-date"), options.keep_date);
  flag(option_row("--follow-symlinks"), options.follow_symlinks);
  // A name without dashes makes this the positional argument, which collects each path;
  // declared_options leaves it out.
  app.add_option("PATH", given.inputs);
}

// Checks what the options need of each other once all are read.
ParsedOptions checked(Options options, const Given& given) {
  // The order decides when several are given: --version with --help shows the help.
  if (given.help)
    options.action = Options::Action::help;
  else if (given.version)
    options.action = Options::Action::version;
  else if (given.list_encodings)
    options.action = Options::Action::list_encodings;
  // Comes before the early return below, so an unknown encoding is an error even beside --help.
  if (given.from) {
    const auto from = source_encoding(*given.from);
    if (!from) return usage_error("unknown encoding '" + printable(*given.from) + "' (see --list-encodings)");
    options.from = *from;
  }
  // The other actions read no files; going on would fail a plain --help with "no input files".
  if (options.action != Options::Action::recode) return {std::move(options), {}};
  if (given.quiet && given.verbose) return usage_error("--quiet and --verbose exclude each other");
  if (options.check && options.dry_run) return usage_error("--check and --dry-run exclude each other");
  options.git_ignore = !given.no_ignore;
  // Catches an empty pattern given as an argument of its own; parse_options has already refused
  // "--exclude=".
  if (std::ranges::find(options.exclude, std::string()) != options.exclude.end())
    return usage_error("--exclude needs GLOB");
  if (given.quiet) options.verbosity = Options::Verbosity::quiet;
  if (given.verbose) options.verbosity = Options::Verbosity::verbose;
  // Without --ext the defaults of Options stay; with it, the list replaces them rather than adding
  // to them.
  if (given.extensions) {
    options.extensions = extension_list(*given.extensions);
    if (options.extensions.empty()) return usage_error("--ext needs at least one extension");
  }
  for (const auto& input : given.inputs) {
#ifdef _WIN32
    // Windows leaves wildcards to the program: a path may stand for several.
    std::ranges::move(expanded_argument(input), std::back_inserter(options.inputs));
#else
    options.inputs.push_back(scripttext::path_from_utf8(input));
#endif
  }
  // Tested on the converted inputs, since on Windows one argument may have become several paths.
  if (options.inputs.empty()) return usage_error("no input files");
  // Standard input holds one file, and standard output has room for one.
  if (options.inputs.size() > 1 && std::ranges::find(given.inputs, "-") != given.inputs.end())
    return usage_error("'-' (standard input) takes no other paths");
  if (given.output) {
    if (given.output->empty()) return usage_error("--output needs FILE");
    // Counts paths after expansion, so a wildcard that matches two files is refused as well.
    if (options.inputs.size() > 1) return usage_error("-o takes exactly one input file");
    options.output = scripttext::path_from_utf8(*given.output);
  }
  // Has to follow the lines that set inputs and output, because recodes_to_standard_output reads
  // both.
  if (options.json && recodes_to_standard_output(options))
    return usage_error("--json needs standard output: with '-', give -o FILE, --check or --dry-run");
  return {std::move(options), {}};
}

// Where the help's texts start, and how wide its lines may be.
constexpr std::size_t kHelpColumn = 23;
constexpr std::size_t kHelpWidth = 80;

// `text` in lines of at most kHelpWidth columns, each but the first indented to kHelpColumn.
[[nodiscard]] std::string wrapped(std::string_view text) {
  std::string lines;
  // The caller has already filled the first line up to kHelpColumn. A column equal to kHelpColumn
  // means that the line has no word yet.
  std::size_t column = kHelpColumn;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The 1 is the space before the word: at column 70 a word of 9 ends at 80 and fits, one of 10
    // goes to the next line. A word is never split, so one wider than the 57 columns left for text
    // would run over.
    if (column > kHelpColumn && column + 1 + word.size() > kHelpWidth) {
      lines += "\n" + std::string(kHelpColumn, ' ');
      column = kHelpColumn;
    }
    if (column > kHelpColumn) {
      lines += ' ';
      ++column;
    }
    lines += word;
    column += word.size();
  }
  return lines + "\n";
}

// "  -o, --output FILE    write ...", one for each option of the table.
[[nodiscard]] std::string option_lines() {
  std::string lines;
  for (const OptionRow& row : kOptions) {
    std::string head = "  ";
    // Four spaces stand in for "-o, ", which keeps the long names in one column.
    head += row.short_name.empty() ? "    " : std::string(row.short_name) + ", ";
    head += row.long_name;
    if (!row.value.empty()) head += " " + std::string(row.value);
    // A head that leaves less than two spaces before its text gets a line of its own.
    if (head.size() + 2 > kHelpColumn) {
      lines += head + "\n";
      head.clear();
    }
    // "  -o, --output FILE" has 19 characters and gets 4 spaces. "--list-encodings" with its
    // indent has 22, one too many, so it was written out above and the cleared head becomes 23
    // spaces here.
    head.resize(kHelpColumn, ' ');
    lines += head + wrapped(row.help);
  }
  return lines;
}

}  // namespace

// --check and --dry-run count against it because they write no recoded text, which leaves standard
// output free for reports, JSON included.
bool recodes_to_standard_output(const Options& options) {
  return options.inputs.size() == 1 && options.inputs.front() == "-" && !options.output && !options.check &&
         !options.dry_run;
}

ParsedOptions parse_options(std::span<const char* const> arguments) {
  CLI::App app;
  Given given;
  Options options;
  declare(app, given, options);
  // CLI11 would take the next argument as the value of an empty "--output=" or "--exclude=".
  const auto end = std::ranges::find(arguments, std::string_view("--"));
  // Only arguments before "--" are searched, as "--output=" after it is a path. Flags take no
  // value and are passed over.
  for (const OptionRow& row : kOptions) {
    if (row.value.empty()) continue;
    const std::string empty = std::string(row.long_name) + "=";
    if (std::ranges::find(arguments.begin(), end, empty) != end)
      return usage_error(std::string(row.long_name) + " needs " + std::string(row.value));
  }
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // CLI11's message can quote what the user typed, hence printable.
    return usage_error(printable(error.what()));
  }
  return checked(std::move(options), given);
}

std::vector<DeclaredOption> declared_options() {
  CLI::App app;
  Given given;
  Options options;
  declare(app, given, options);
  std::vector<DeclaredOption> declared;
  for (const CLI::Option* option : app.get_options()) {
    // Positional arguments have no row in the option table to be compared with.
    if (!option->nonpositional()) continue;
    DeclaredOption names;
    // CLI11 stores names without dashes, so they are put back to match the table's spelling. The
    // last name would win, but a row declares at most one of each kind.
    for (const std::string& name : option->get_snames()) names.short_name = "-" + name;
    for (const std::string& name : option->get_lnames()) names.long_name = "--" + name;
    // A flag expects no values, so its maximum is 0.
    names.takes_value = option->get_expected_max() > 0;
    declared.push_back(std::move(names));
  }
  return declared;
}

std::string help_text() {
  // Taken from the constant, so the help follows when the limit changes.
  const std::string stdin_limit = std::to_string(kStandardInputMiB) + " MiB";
  return "Usage: quorvane-cli [OPTIONS] PATH...\n"
         "       quorvane-cli [OPTIONS] INPUT -o OUTPUT\n"
         "       quorvane-cli --list-encodings\n"
         "\n"
         "Recodes Small plugin scripts to UTF-8 with a signature (EF BB BF) and CR LF line breaks.\n"
         "By default the input must be UTF-8, with or without a signature; any mix of CR LF, LF\n"
         "and CR becomes CR LF. A file is replaced only once its new content is safely on disk.\n"
         "On Linux, a file that a new one could not stand in for (hard links, another owner,\n"
         "ACLs) is written in place instead, and no output, not even a pipe or a device, gets\n"
         "a byte before the whole input is known to be well-formed.\n"
         "\n"
         "  PATH...              recode each regular file in place; files already in that\n"
         "                       form, and files that cannot be read as text, are left untouched.\n"
         "                       '-' is standard input (at most " +
         stdin_limit +
         "), recoded to\n"
         "                       standard output. On Windows the tool expands * and ? in a\n"
         "                       PATH itself, as a shell does elsewhere\n" +
         option_lines() +
         "\n"
         "Examples:\n"
         "  quorvane-cli plugin.sma                      recode one file in place\n"
         "  quorvane-cli --from cp1251 old.sma -o new.sma  recode a copy from windows-1251\n"
         "  quorvane-cli --from auto -k scripting/       recode a tree, keeping the dates\n"
         "  quorvane-cli -e sma,inc,txt scripting/       walk more extensions\n"
         "  quorvane-cli --exclude old scripting/        leave out every file or folder named old\n"
         "  quorvane-cli --check scripting/              fail a CI job on a file out of form\n"
         "  quorvane-cli -n --json scripting/            what would change, for a program\n"
         "  quorvane-cli -j 4 -q scripting/              four at a time, errors only\n"
         "  quorvane-cli - < in.sma > out.sma            standard input to standard output\n"
         "\n"
         "Messages go to standard error as PATH:LINE:COL: error: ... (PATH: error: ... where no\n"
         "place applies); the lines of --check, --dry-run and -v go to standard output. A file\n"
         "that is not text in its encoding is refused with the line, column and byte where it\n"
         "stops being so, and the encodings it looks like, best first. A file holding a NUL\n"
         "character is binary data, refused with the place of the first NUL, unless --from ENC\n"
         "names its encoding. Names holding control characters or bytes that are not UTF-8 are\n"
         "shown quoted, with escapes.\n"
         "\n"
         "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n"
         "Under --check: 0 when all are in form, 1 when some would be recoded, 2 for a usage\n"
         "error, 3 when some could not be read or decoded, or is binary data.\n";
}

std::string encodings_text() {
  // The aliases people write most; --from takes many more (every WHATWG label).
  std::string text;
  for (const scripttext::EncodingInfo& row : scripttext::encoding_registry()) {
    std::vector<std::string> aliases;
    // Takes labels from the front, so a row must list its common ones first and have at least
    // common_labels of them.
    for (std::size_t k = 0; k < row.common_labels; ++k) aliases.emplace_back(row.labels[k]);
    // Code page 1251 adds "cp1251" and "win-1251".
    if (row.windows_aliases) {
      const std::string number = std::to_string(row.windows_code_page);
      aliases.insert(aliases.end(), {"cp" + number, "win-" + number});
    }
    std::string line(row.name);
    for (std::size_t k = 0; k < aliases.size(); ++k) {
      // Aliases start at column 14, or one space after a longer name: 5 characters are padded to
      // 14, 16 to 17. Padding waits for the first alias, so a name without any gets no trailing
      // spaces.
      if (k == 0) line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
      line += (k == 0 ? "" : ", ") + aliases[k];
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace quorvane_cli
