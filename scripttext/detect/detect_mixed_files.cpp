// Mixed files: UTF-8 with a few runs in a legacy page.

#include <cstddef>
#include <string_view>
#include <vector>

#include "scripttext/detect/detect_encoding_internal.h"

namespace scripttext::detail {
namespace {

// Two legacy letters may happen to be one character of UTF-8; the UTF-8
// lines of a mixed file hold words.
constexpr std::size_t kUtf8TextRunBytes = 2;

}  // namespace

// Whether a run of the sample is UTF-8 of letters or common symbols.
[[nodiscard]] bool has_utf8_text_run(const Sample& sample) {
  bool found = false;
  for (const std::string_view line : sample.lines) {
    for_each_run(line, [&](std::size_t offset, std::size_t length, bool valid) {
      const std::string_view run = line.substr(offset, length);
      found = found || (valid && length >= kUtf8TextRunBytes &&
                        kept_run_bits(run) <= kUtf8RunBitsPerByte * static_cast<double>(length));
    });
  }
  return found;
}

[[nodiscard]] std::vector<KeptRuns> kept_runs(const Sample& sample) {
  std::vector<KeptRuns> kept;
  for (const std::string_view line : sample.lines) {
    KeptRuns mask(line.size(), false);
    for_each_run(line, [&](std::size_t offset, std::size_t length, bool valid) {
      if (valid) std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(offset), length, true);
    });
    kept.push_back(std::move(mask));
  }
  return kept;
}

[[nodiscard]] ByteHistogram invalid_run_histogram(std::string_view body) {
  ByteHistogram counts{};
  for_each_run(body, [&](std::size_t offset, std::size_t length, bool valid) {
    if (valid) return;
    for (const char c : body.substr(offset, length)) ++counts[static_cast<unsigned char>(c)];
  });
  return counts;
}

}  // namespace scripttext::detail
