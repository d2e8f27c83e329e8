// The lines worth scoring.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scripttext/detect/detect_encoding_internal.h"

namespace scripttext::detail {

// Gathers the lines that hold a byte >= 0x80, since the rest read the same in any ASCII-based
// page. take_sample tests each line with has_high_byte, which checks eight bytes at a time and
// then the tail, and stops once enough high bytes are in. The lines are views into the body, which
// must outlive the sample; `joined` is a copy with a line feed after each.
[[nodiscard]] bool has_high_byte(std::string_view text) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if ((load_word(text.data() + i) & kHighBits) != 0) return true;
  }
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

namespace {

// Lines end at LF here: a lone CR only makes a line longer, and a long line
// is cut.
[[nodiscard]] std::size_t count_high_bytes(std::string_view text) noexcept {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

}  // namespace

[[nodiscard]] Sample take_sample(std::string_view body) {
  Sample sample;
  std::size_t taken = 0;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (has_high_byte(line)) {
      // Tested only when another line qualifies, so a file that just fills the budget still counts
      // as complete.
      if (taken >= kSampleHighBytes) {
        sample.complete = false;
        sample.stopped = true;
        break;
      }
      if (line.size() > kSampleLineBytes) {
        line = line.substr(0, kSampleLineBytes);
        sample.complete = false;
        // The offset in `joined` of the line feed about to follow the cut line. The offsets
        // ascend, as the binary search in sample_decodes needs.
        sample.cut_ends.push_back(sample.joined.size() + line.size());
      }
      sample.lines.push_back(line);
      sample.joined.append(line).push_back('\n');
      taken += count_high_bytes(line);
    }
    start = end + 1;
  }
  return sample;
}

}  // namespace scripttext::detail
