#include "cli/git_attributes.h"

#include <string>
#include <system_error>
#include <vector>

#include "cli/process.h"

namespace quorvane_cli {
namespace {

// The value of `attribute` in lines of the form "path: attribute: value".
[[nodiscard]] std::string_view attribute_value(std::string_view output, std::string_view attribute) {
  const std::string key = ": " + std::string(attribute) + ": ";
  std::string_view value;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    // The path may hold ": " itself, so the key is looked for from the end.
    if (const std::size_t at = line.rfind(key); at != std::string_view::npos) {
      const std::string_view found = line.substr(at + key.size());
      if (found.find(": ") == std::string_view::npos) value = found;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return value;
}

}  // namespace

bool attributes_check_out_lf(std::string_view check_attr_output) {
  const std::string_view text = attribute_value(check_attr_output, "text");
  const std::string_view eol = attribute_value(check_attr_output, "eol");
  return (text == "set" || text == "auto") && eol != "crlf";
}

#ifdef _WIN32

// Windows users mostly have core.autocrlf, which checks text out with CR LF.
bool git_checks_out_lf(const std::filesystem::path&) {
  return false;
}

#else

bool git_checks_out_lf(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return false;
  // No repository setting may start a program of its own for a question this small.
  return attributes_check_out_lf(
      program_output({"git", "-c", "core.fsmonitor=false", "-C", absolute.parent_path().string(),
                      "check-attr", "text", "eol", "--", absolute.filename().string()})
          .value_or(""));
}

#endif

}  // namespace quorvane_cli
