#include "cli/options.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/console.h"
#include "scripttext/file_names.h"

namespace quorvane_cli {
namespace {

ParsedOptions usage_error(std::string message) {
  return {{}, std::move(message)};
}

// Checks what the options need of each other once all are read.
ParsedOptions checked(Options options) {
  if (options.action != Options::Action::recode) return {std::move(options), {}};
  if (options.inputs.empty()) return usage_error("no input files");
  if (options.output && options.inputs.size() > 1) return usage_error("-o takes exactly one input file");
  return {std::move(options), {}};
}

// What --from names: "auto", or an encoding as candidate_from_label reads it.
std::optional<SourceEncoding> source_encoding(std::string_view label) {
  if (label == "auto") return SourceEncoding{true, {}};
  const auto candidate = scripttext::candidate_from_label(label);
  if (!candidate) return std::nullopt;
  return SourceEncoding{false, *candidate};
}

// An option's value: "--name VALUE" or "--name=VALUE"; none when missing.
std::optional<std::string_view> option_value(std::span<const char* const> arguments, std::size_t& i,
                                             std::string_view long_name) {
  const std::string_view argument = arguments[i];
  if (argument.starts_with(long_name) && argument.size() > long_name.size() &&
      argument[long_name.size()] == '=') {
    return argument.substr(long_name.size() + 1);
  }
  if (i + 1 == arguments.size()) return std::nullopt;
  return arguments[++i];
}

bool is_option(std::string_view argument, std::string_view long_name, std::string_view short_name = {}) {
  return argument == long_name || (!short_name.empty() && argument == short_name) ||
         (argument.starts_with(long_name) && argument.size() > long_name.size() &&
          argument[long_name.size()] == '=');
}

}  // namespace

ParsedOptions parse_options(std::span<const char* const> arguments) {
  Options options;
  bool options_ended = false;
  bool from_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_ended || argument == "-" || !argument.starts_with('-')) {
      options.inputs.push_back(scripttext::path_from_utf8(argument));
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "-h" || argument == "--help") {
      options.action = Options::Action::help;
    } else if (argument == "--version") {
      options.action = Options::Action::version;
    } else if (argument == "--list-encodings") {
      options.action = Options::Action::list_encodings;
    } else if (is_option(argument, "--output", "-o")) {
      const auto value = option_value(arguments, i, "--output");
      if (!value) return usage_error("option " + std::string(argument) + " needs a file name");
      if (options.output) return usage_error("-o given more than once");
      options.output = scripttext::path_from_utf8(*value);
    } else if (is_option(argument, "--from")) {
      const auto value = option_value(arguments, i, "--from");
      if (!value) return usage_error("option --from needs an encoding");
      if (from_given) return usage_error("--from given more than once");
      const auto from = source_encoding(*value);
      if (!from) return usage_error("unknown encoding '" + printable(*value) + "' (see --list-encodings)");
      options.from = *from;
      from_given = true;
    } else {
      return usage_error("unknown option '" + printable(argument) + "'");
    }
  }
  return checked(std::move(options));
}

std::string help_text() {
  return "Usage: quorvane-cli [--from ENC] INPUT -o OUTPUT\n"
         "       quorvane-cli [--from ENC] FILE...\n"
         "       quorvane-cli --list-encodings\n"
         "\n"
         "Recodes Small plugin scripts to UTF-8 with a signature (EF BB BF) and CR LF line breaks.\n"
         "By default the input must be UTF-8, with or without a signature; any mix of CR LF, LF\n"
         "and CR becomes CR LF. A file is replaced only once its new content is safely on disk.\n"
         "On Linux, a file that a new one could not stand in for (hard links, another owner,\n"
         "ACLs) is written in place instead, and no output, not even a pipe or a device, gets\n"
         "a byte before the whole input is known to be well-formed.\n"
         "\n"
         "  -o, --output FILE  write the recoded INPUT to FILE (no extension is added)\n"
         "  FILE...            recode each regular file in place; files already in that\n"
         "                     form, and files that cannot be read as text, are left untouched\n"
         "      --from ENC     read every input in ENC (see --list-encodings), strictly: a byte\n"
         "                     that ENC leaves undefined fails the file. ENC may also be\n"
         "                     UTF-8+X: UTF-8, and what is not UTF-8 read as X; or UTF-8(X):\n"
         "                     UTF-8 whose text was encoded twice through X, undone\n"
         "      --from auto    detect each file's encoding, and recode only a file that is\n"
         "                     UTF-8, starts with a UTF-16 byte-order mark, or is surely in\n"
         "                     one encoding; a whole file is held in memory to detect it\n"
         "      --list-encodings\n"
         "                     list the encodings that --from takes\n"
         "  -h, --help         show this help\n"
         "      --version      show the version\n"
         "\n"
         "A file that is not text in its encoding is refused with the line, column and byte\n"
         "where it stops being so, and the encodings it looks like, best first.\n"
         "\n"
         "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n";
}

std::string encodings_text() {
  using scripttext::TextEncoding;
  // The aliases people write most; --from takes many more (every WHATWG label).
  static constexpr std::pair<TextEncoding, std::string_view> kShownAliases[] = {
      {TextEncoding::utf8, "utf8"},
      {TextEncoding::utf16le, "utf-16"},
      {TextEncoding::windows_1250, "cp1250, win-1250"},
      {TextEncoding::windows_1251, "cp1251, win-1251"},
      {TextEncoding::windows_1252, "cp1252, win-1252, latin1"},
      {TextEncoding::windows_1253, "cp1253, win-1253"},
      {TextEncoding::windows_1254, "cp1254, win-1254"},
      {TextEncoding::windows_1255, "cp1255, win-1255"},
      {TextEncoding::windows_1256, "cp1256, win-1256"},
      {TextEncoding::windows_1257, "cp1257, win-1257"},
      {TextEncoding::windows_1258, "cp1258, win-1258"},
      {TextEncoding::koi8_u, "koi8-ru"},
      {TextEncoding::ibm866, "cp866"},
      {TextEncoding::gb18030, "gbk, gb2312, cp936"},
      {TextEncoding::big5, "cp950"},
      {TextEncoding::shift_jis, "sjis, cp932"},
      {TextEncoding::euc_kr, "cp949"},
  };
  std::string text;
  for (const TextEncoding encoding : scripttext::all_encodings()) {
    std::string line(scripttext::encoding_name(encoding));
    const auto* shown =
        std::ranges::find(kShownAliases, encoding, &std::pair<TextEncoding, std::string_view>::first);
    if (shown != std::end(kShownAliases)) {
      line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
      line += shown->second;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace quorvane_cli
