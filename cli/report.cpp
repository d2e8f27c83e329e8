/*
 * Turns the results of a run into output, either one JSON object per line or text for people. A
 * result given to report() is counted first, then written according to the options and its status.
 * The counters are the state that ties the class together: finish() builds the summary from them
 * and exit_status() the run's outcome, so both are meant for the time after the last report. The
 * free functions above the class only build strings, and writing is left to the Reporter.
 */
#include "cli/report.h"

#include <string>
#include <string_view>

#include "cli/console.h"
#include "cli/git_attributes.h"
#include "scripttext/codec/utf8.h"
#include "scripttext/files/file_names.h"

namespace quorvane_cli {

namespace {

[[nodiscard]] std::string number(std::uint64_t value) {
  return std::to_string(value);
}

[[nodiscard]] std::string counts_text(const LineBreakCounts& breaks) {
  std::string text = "(CRLF ";
  text += number(breaks.crlf) + ", LF " + number(breaks.lf) + ", CR " + number(breaks.cr) + ")";
  return text;
}

// "recoded from windows-1251": what was done, and from what when it was not UTF-8.
[[nodiscard]] std::string action_text(const FileResult& result) {
  // Statuses that leave the switch with a break may still gain an encoding below; the others
  // return at once, so "failed" or "skipped" never carries a "from".
  std::string text;
  switch (result.status) {
    case FileStatus::recoded:
      text = "recoded";
      break;
    case FileStatus::would_recode:
      text = "would be recoded";
      break;
    case FileStatus::in_form:
      return "already in form";
    case FileStatus::failed:
      return "failed";
    case FileStatus::skipped:
      return "skipped";
  }
  if (!result.encoding.empty() && result.encoding != "UTF-8") text += " from " + result.encoding;
  return text;
}

// "no signature, LF line breaks (12)"
[[nodiscard]] std::string reasons_text(const FileResult& result) {
  std::string text;
  for (const std::string& reason : result.reasons) {
    if (!text.empty()) text += ", ";
    text += reason;
    // The count hangs on the exact wording of the reason: if the text put into result.reasons is
    // reworded, the number disappears without any error.
    if (reason == "LF line breaks") text += " (" + number(result.breaks.lf) + ")";
    if (reason == "lone CR line breaks") text += " (" + number(result.breaks.cr) + ")";
  }
  return text;
}

[[nodiscard]] std::string place(std::optional<std::uint64_t> line, std::optional<std::uint64_t> column) {
  if (!line || !column) return {};
  std::string text = ":";  // appended to, not prefixed: GCC 12 takes a prefix for an overlapping copy
  text += number(*line);
  text += ":";
  text += number(*column);
  return text;
}

// "name:line:col: error: text", and the end of the line.
[[nodiscard]] std::string message_line(std::string name, std::string_view place, std::string_view kind,
                                       std::string_view text) {
  // The name is a copy of the caller's, so it can grow into the whole line. `kind` brings its own
  // colon and space.
  name += place;
  name += ": ";
  name += kind;
  name += text;
  name += '\n';
  return name;
}

// These words are read by programs, so changing one changes the JSON format.
[[nodiscard]] std::string_view status_key(FileStatus status) {
  switch (status) {
    case FileStatus::recoded:
      return "recoded";
    case FileStatus::in_form:
      return "in_form";
    case FileStatus::would_recode:
      return "would_recode";
    case FileStatus::failed:
      return "failed";
    case FileStatus::skipped:
      return "skipped";
  }
  return {};
}

// An absent value becomes null, which keeps it apart from a real 0, such as the offset of a file's
// first byte.
[[nodiscard]] std::string json_number(std::optional<std::uint64_t> value) {
  return value ? number(*value) : "null";
}

[[nodiscard]] std::string json_strings(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (const std::string& text : texts) {
    if (list.size() > 1) list += ",";
    list += json_string(text);
  }
  return list + "]";
}

[[nodiscard]] std::string hex_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // A plain char may be signed, and a byte above 0x7F would then give a negative index. As
    // unsigned, 0xE9 gives 14 and 9, hence "e9".
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// "sure" and "candidates" are on every file object, as null and [] where
// detection did not look at the file, so that all have the same fields.
[[nodiscard]] std::string json_detection(const std::optional<DetectionReport>& detection) {
  if (!detection) return ",\"sure\":null,\"candidates\":[]";
  std::string text = ",\"sure\":" + std::string(detection->sure ? "true" : "false") + ",\"candidates\":[";
  for (std::size_t i = 0; i < detection->candidates.size(); ++i) {
    if (i > 0) text += ",";
    // Certainty belongs to the first candidate alone: with two candidates and a sure detection,
    // the flags are true and false.
    const bool sure = detection->sure && i == 0;
    text +=
        "{\"name\":" + json_string(detection->candidates[i]) + ",\"sure\":" + (sure ? "true" : "false") + "}";
  }
  return text + "]";
}

[[nodiscard]] std::string json_line(const FileResult& result) {
  const std::string name = scripttext::path_to_utf8(result.path);
  std::string line = "{\"type\":\"file\",\"path\":" + json_string(name);
  // JSON text cannot carry a name that is not valid UTF-8 unchanged, so its exact bytes are added
  // in hex for such names only.
  if (!scripttext::validate_utf8(name).ok()) line += ",\"path_bytes\":\"" + hex_bytes(name) + "\"";
  line += ",\"status\":\"" + std::string(status_key(result.status)) + "\"";
  line += ",\"encoding\":" + (result.encoding.empty() ? std::string("null") : json_string(result.encoding));
  // Null instead of three zeros for failed and skipped files, since zeros would read as a text
  // without line breaks.
  const bool judged = result.status != FileStatus::failed && result.status != FileStatus::skipped;
  line += ",\"line_breaks\":" +
          (judged ? "{\"crlf\":" + number(result.breaks.crlf) + ",\"lf\":" + number(result.breaks.lf) +
                        ",\"cr\":" + number(result.breaks.cr) + "}"
                  : std::string("null"));
  line += ",\"size_before\":" + json_number(result.size_before);
  line += ",\"size_after\":" + json_number(result.size_after);
  line += ",\"reasons\":" + json_strings(result.reasons);
  line += ",\"warnings\":" + json_strings(result.warnings);
  line += ",\"error\":";
  if (result.error) {
    const FileError& error = *result.error;
    line += "{\"message\":" + json_string(error.message) + ",\"line\":" + json_number(error.line) +
            ",\"column\":" + json_number(error.column) + ",\"byte\":" + json_number(error.byte) +
            ",\"samples\":" + json_strings(error.samples) + "}";
  } else {
    line += "null";
  }
  line += ",\"skipped\":" + (result.skipped.empty() ? std::string("null") : json_string(result.skipped));
  line += json_detection(result.detection);
  return line + "}\n";
}

}  // namespace

// Keeps a reference to the options, which must therefore outlive the reporter.
Reporter::Reporter(const Options& options)
    : options_(options), report_to_(recodes_to_standard_output(options) ? Stream::err : Stream::out) {}

// Replaces the earlier figures rather than adding to them, and has to come before finish() to show
// in the summary.
void Reporter::left_out(std::size_t excluded, std::size_t ignored) {
  excluded_ = excluded;
  ignored_ = ignored;
}

void Reporter::report(const FileResult& result) {
  // Counted ahead of every early return below, so the summary and the exit status include files
  // about which nothing is printed.
  count(result);
  if (options_.json) {
    write_text(Stream::out, json_line(result));
    return;
  }
  const bool quiet = options_.verbosity == Options::Verbosity::quiet;
  const std::string name = shown_name(scripttext::path_to_utf8(result.path));
  if (!quiet)
    for (const std::string& warning : result.warnings)
      write_text(Stream::err, message_line(name, {}, "warning: ", printable(warning)));
  if (result.status == FileStatus::skipped) {
    if (!quiet) write_text(Stream::err, name + ": skipped: " + printable(result.skipped) + "\n");
    return;
  }
  if (result.status == FileStatus::failed) {
    // A failed result without an error prints nothing here, yet it is already counted.
    if (result.error) {
      const FileError& error = *result.error;
      // The message and its samples are joined and written in one call. This happens under quiet
      // as well.
      std::string lines =
          message_line(name, place(error.line, error.column), "error: ", printable(error.message));
      for (const std::string& sample : error.samples) lines += "  " + printable(sample) + "\n";
      write_text(Stream::err, lines);
    }
    return;
  }
  if (options_.check && result.status == FileStatus::would_recode) {
    const auto& at = result.out_of_form_at;
    const std::string where = at ? place(at->line, at->column) : std::string();
    write_text(report_to_, message_line(name, where, "error: not in form: ", reasons_text(result)));
    // Only the first such path is kept, for the git hint in finish().
    if (result.breaks.lf > 0 && !first_with_lf_) first_with_lf_ = result.path;
    return;
  }
  const bool verbose = options_.verbosity == Options::Verbosity::verbose;
  if (!quiet && (verbose || options_.dry_run))
    write_text(report_to_, name + ": " + action_text(result) + " " + counts_text(result.breaks) + "\n");
}

void Reporter::count(const FileResult& result) {
  switch (result.status) {
    case FileStatus::failed:
      ++failed_;
      // Unreadable files are a subset of the failed ones, so the two counters must not be added
      // up.
      if (result.unreadable) ++unreadable_;
      break;
    case FileStatus::in_form:
      ++in_form_;
      break;
    case FileStatus::recoded:
    // Both statuses share one counter; finish() chooses the wording from the options.
    case FileStatus::would_recode:
      ++changed_;
      break;
    case FileStatus::skipped:
      ++skipped_;
      break;
  }
}

void Reporter::finish() {
  if (options_.json) {
    // With 3 changed files, a run that writes gives recoded 3 and would_recode 0; --check or
    // --dry-run gives 0 and 3.
    const bool writes = !options_.check && !options_.dry_run;
    write_text(Stream::out,
               "{\"type\":\"summary\",\"recoded\":" + number(writes ? changed_ : 0) +
                   ",\"would_recode\":" + number(writes ? 0 : changed_) + ",\"in_form\":" + number(in_form_) +
                   ",\"failed\":" + number(failed_) + ",\"unreadable\":" + number(unreadable_) +
                   ",\"skipped\":" + number(skipped_) + ",\"excluded\":" + number(excluded_) +
                   ",\"ignored\":" + number(ignored_) +
                   ",\"exit_status\":" + number(static_cast<std::uint64_t>(exit_status())) + "}\n");
    return;
  }
  if (options_.verbosity == Options::Verbosity::quiet) return;
  // Skips are named only in runs that had any, so the usual line stays as it was; what the walks
  // left out, only under -v.
  std::string failures = number(failed_) + " failed";
  if (skipped_ != 0) failures += ", " + number(skipped_) + " skipped";
  if (options_.verbosity == Options::Verbosity::verbose) {
    if (excluded_ != 0) failures += ", " + number(excluded_) + " excluded";
    if (ignored_ != 0) failures += ", " + number(ignored_) + " ignored by git";
  }
  failures += "\n";
  if (options_.check) {
    // Git is asked at most once per run, and only if a file with LF line breaks was noted.
    if (first_with_lf_ && git_checks_out_lf(*first_with_lf_))
      write_text(Stream::err, shown_name(scripttext::path_to_utf8(*first_with_lf_)) +
                                  ": hint: git checks this file out with LF line breaks; put \"*.sma text "
                                  "eol=crlf\" and \"*.inc text eol=crlf\" in .gitattributes\n");
    write_text(Stream::err,
               number(in_form_) + " in form, " + number(changed_) + " would be recoded, " + failures);
    return;
  }
  write_text(Stream::err, number(changed_) + (options_.dry_run ? " would be recoded, " : " recoded, ") +
                              number(in_form_) + " already in form, " + failures);
}

int Reporter::exit_status() const {
  // Under --check a failure outranks a difference: 1 failed and 5 changed files give 3, no failure
  // and 5 changed give 1. Otherwise changed files are a success, and any failure gives 1. Skipped
  // files have no influence.
  if (options_.check) return failed_ != 0 ? kUnreadable : changed_ != 0 ? kSomeFailed : kSuccess;
  return failed_ != 0 ? kSomeFailed : kSuccess;
}

}  // namespace quorvane_cli
