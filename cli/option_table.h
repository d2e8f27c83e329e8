#pragma once
// Every option of quorvane-cli, once. The parser declares its options from
// this table and --help lists them from it; the man page, the README and each
// shell's completion are written by hand and held to it by a test, so that an
// option cannot be missing from any of them.

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvane_cli {

// What a shell offers for an option's value.
enum class ValueKind {
  none,      // a flag, with no value
  file,      // a file name
  encoding,  // auto, a name of --list-encodings, or such a name with "!"
  number,    // nothing to offer
  text,      // free text (a list, a pattern): nothing to offer
};

struct OptionRow {
  std::string_view short_name;  // "-o", or empty
  std::string_view long_name;   // "--output"
  std::string_view value;       // the value's name ("FILE"); empty for a flag
  ValueKind kind = ValueKind::none;
  std::string_view help;  // one line; --help wraps it
};

inline constexpr std::array kOptions = {
    OptionRow{"-o", "--output", "FILE", ValueKind::file,
              "write the recoded INPUT to FILE (no extension is added)"},
    OptionRow{"-f", "--from", "ENC", ValueKind::encoding,
              "read every input in ENC (see --list-encodings), strictly: a byte that ENC leaves undefined "
              "fails the file; a NUL is text. ENC may also be UTF-8+X: UTF-8, and what is not UTF-8 read as "
              "X; or UTF-8(X): UTF-8 whose text was encoded twice through X, undone. A file that starts with "
              "a UTF-16 byte-order mark or the UTF-8 signature, or is valid UTF-8 beyond ASCII, is read as "
              "that, with a warning. ENC! reads every input in ENC, even one that looks like UTF-8 or "
              "UTF-16. auto detects each file's encoding, and recodes only a file that is UTF-8, starts with "
              "a UTF-16 byte-order mark, or is surely in one encoding; a whole file is held in memory to "
              "detect it"},
    OptionRow{"", "--list-encodings", "", ValueKind::none, "list the encodings that --from takes"},
    OptionRow{"-e", "--ext", "LIST", ValueKind::text,
              "the extensions a folder's walk takes (default: sma,inc)"},
    OptionRow{"", "--exclude", "GLOB", ValueKind::text,
              "leave out of a folder's walk the files and folders whose path below the folder given matches "
              "GLOB (repeatable): * is any run of characters but /, ** any run, ? one character; a GLOB "
              "without / matches a name at any depth. A file named on the command line is always taken"},
    OptionRow{
        "", "--no-ignore", "", ValueKind::none,
        "walk the files that git ignores too (by default, a walk inside a git work tree leaves out what "
        "git ignores; a file named on the command line is always taken)"},
    OptionRow{"", "--follow-symlinks", "", ValueKind::none,
              "a folder's walk takes symbolic links to files inside the folders given (by default it skips "
              "every link); a file reached by several names is still recoded once"},
    OptionRow{"-c", "--check", "", ValueKind::none,
              "write nothing; report each file that is not in form, and why"},
    OptionRow{
        "-n", "--dry-run", "", ValueKind::none,
        "write nothing; say what a run would do to each file, and count its line breaks (CRLF, LF, CR)"},
    OptionRow{"", "--json", "", ValueKind::none,
              "report as JSON Lines on standard output: one object per file, then a summary (see the README "
              "for the fields)"},
    OptionRow{"-q", "--quiet", "", ValueKind::none, "print errors only, and no summary"},
    OptionRow{"-v", "--verbose", "", ValueKind::none,
              "print one line per file, with its line breaks, and count in the summary what the walks left "
              "out"},
    OptionRow{"-j", "--jobs", "N", ValueKind::number, "recode N files at a time (default: one per core)"},
    OptionRow{"-k", "--keep-date", "", ValueKind::none, "a recoded file keeps its modification time"},
    OptionRow{"-h", "--help", "", ValueKind::none, "show this help"},
    OptionRow{"-V", "--version", "", ValueKind::none, "show the version"},
};

// The table's entry for `long_name`: naming an option it does not have fails the build.
consteval const OptionRow& option_row(std::string_view long_name) {
  const auto* found = std::ranges::find(kOptions, long_name, &OptionRow::long_name);
  if (found == kOptions.end()) throw "not an option of the table";
  return *found;
}

}  // namespace quorvane_cli
