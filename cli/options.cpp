#include "cli/options.h"

#include <string_view>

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

}  // namespace

ParsedOptions parse_options(std::span<const char* const> arguments) {
  Options options;
  bool options_ended = false;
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
    } else if (argument == "-o" || argument == "--output") {
      if (i + 1 == arguments.size())
        return usage_error("option " + std::string(argument) + " needs a file name");
      if (options.output) return usage_error("-o given more than once");
      options.output = scripttext::path_from_utf8(arguments[++i]);
    } else if (argument.starts_with("--output=")) {
      if (options.output) return usage_error("-o given more than once");
      options.output = scripttext::path_from_utf8(argument.substr(9));
    } else {
      return usage_error("unknown option '" + std::string(argument) + "'");
    }
  }
  return checked(std::move(options));
}

std::string help_text() {
  return "Usage: quorvane-cli INPUT -o OUTPUT\n"
         "       quorvane-cli FILE...\n"
         "\n"
         "Recodes Small plugin scripts to UTF-8 with a signature (EF BB BF) and CR LF line breaks.\n"
         "The input must be UTF-8, with or without a signature; any mix of CR LF, LF and CR\n"
         "becomes CR LF. A file is replaced only once its new content is safely on disk. On\n"
         "Linux, a file that a new one could not stand in for (hard links, another owner, ACLs)\n"
         "is written in place instead, and no output, not even a pipe or a device, gets a byte\n"
         "before the whole input is known to be UTF-8.\n"
         "\n"
         "  -o, --output FILE  write the recoded INPUT to FILE (no extension is added)\n"
         "  FILE...            recode each regular file in place; files already in that\n"
         "                     form, and files that are not UTF-8, are left untouched\n"
         "  -h, --help         show this help\n"
         "      --version      show the version\n"
         "\n"
         "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.\n";
}

}  // namespace quorvane_cli
