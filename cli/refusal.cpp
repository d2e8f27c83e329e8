#include "cli/refusal.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cli/console.h"
#include "scripttext/files/file_names.h"

namespace quorvane_cli {

using namespace scripttext;

namespace {

// Detection puts the best reading of each text first: three of them hold the
// right one for nearly every real script, and more would only bury it.
constexpr std::size_t kShownCandidates = 3;
// Of a sample line, around where the candidates' texts part.
constexpr std::size_t kShownUnits = 72;
constexpr std::size_t kUnitsBeforeDifference = 24;

[[nodiscard]] std::string byte_text(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

// A name as a shell passes it on unchanged: in single quotes when it has
// anything but letters, digits and "_.+-".
[[nodiscard]] std::string as_argument(std::string_view name) {
  const bool plain = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_.+-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(name);
  std::string quoted(1, '\'');
  quoted.append(name);
  quoted.push_back('\'');
  return quoted;
}

// "a", "a or b", "a, b or c".
[[nodiscard]] std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

[[nodiscard]] std::vector<std::u16string_view> lines_of(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find(u"\r\n");
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::u16string_view::npos ? text.size() : end + 2);
  }
  return lines;
}

// The text of each candidate, empty for one that does not decode the file.
[[nodiscard]] std::vector<std::u16string> decoded_texts(std::string_view bytes,
                                                        const std::vector<EncodingCandidate>& candidates) {
  std::vector<std::u16string> texts;
  auto units = std::make_unique_for_overwrite<char16_t[]>(max_decoded_units(bytes.size()));
  for (const EncodingCandidate& candidate : candidates) {
    const DecodeResult result = decode_candidate(candidate, bytes, units.get());
    texts.emplace_back(units.get(), result.ok() ? result.count : 0);
  }
  return texts;
}

// The first line, counted from 0, where the candidates' texts differ.
[[nodiscard]] std::optional<std::size_t> first_difference(
    const std::vector<std::vector<std::u16string_view>>& lines) {
  const std::size_t most = std::ranges::max(lines, {}, &std::vector<std::u16string_view>::size).size();
  for (std::size_t line = 0; line < most; ++line) {
    const auto at = [&](const std::vector<std::u16string_view>& text) {
      return line < text.size() ? text[line] : std::u16string_view();
    };
    if (!std::ranges::all_of(lines, [&](const auto& text) { return at(text) == at(lines.front()); }))
      return line;
  }
  return std::nullopt;
}

// Where `line` begins to differ from `other`.
[[nodiscard]] std::size_t common_prefix(std::u16string_view line, std::u16string_view other) {
  return static_cast<std::size_t>(std::ranges::mismatch(line, other).in1 - line.begin());
}

// A line cut to the part around `difference`, never between a surrogate pair.
[[nodiscard]] std::string sample(std::u16string_view line, std::size_t difference) {
  std::size_t begin = difference > kUnitsBeforeDifference ? difference - kUnitsBeforeDifference : 0;
  if (begin > 0 && line[begin] >= 0xDC00 && line[begin] <= 0xDFFF) --begin;
  std::size_t end = std::min(line.size(), begin + kShownUnits);
  if (end < line.size() && line[end] >= 0xDC00 && line[end] <= 0xDFFF) --end;
  const std::string text = printable(utf8_from_utf16(line.substr(begin, end - begin)), Quoting::quoted);
  return (begin > 0 ? "\"…" : "\"") + text + (end < line.size() ? "…\"" : "\"");
}

// Each candidate's reading of the first line where they part; a single
// candidate's reading of the line where the file stops being what it was read as.
[[nodiscard]] std::vector<std::string> sample_lines(std::string_view bytes,
                                                    const std::vector<EncodingCandidate>& candidates,
                                                    TextPosition fault) {
  const std::vector<std::u16string> texts = decoded_texts(bytes, candidates);
  std::vector<std::vector<std::u16string_view>> lines(texts.size());
  std::ranges::transform(texts, lines.begin(), [](const std::u16string& text) { return lines_of(text); });
  const auto line = candidates.size() == 1 ? fault.line - 1 : first_difference(lines);
  if (!line) return {};
  const auto at = [&](std::size_t i) {
    return *line < lines[i].size() ? lines[i][*line] : std::u16string_view();
  };
  std::size_t difference = candidates.size() == 1 ? fault.column - 1 : SIZE_MAX;
  for (std::size_t i = 1; i < lines.size(); ++i)
    difference = std::min(difference, common_prefix(at(i), at(0)));
  std::vector<std::string> samples;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    samples.push_back("line " + std::to_string(*line + 1) + " as " + candidate_name(candidates[i]) + ": " +
                      sample(at(i), std::min(difference, at(i).size())));
  }
  return samples;
}

// Whether naming `candidate` would be overruled by the file's own signature or
// mark, so that only forcing it ("ENC!") reads the file so.
[[nodiscard]] bool overruled(const EncodingCandidate& candidate, std::string_view bytes) {
  return reading_for(candidate, bytes, utf8_evidence(bytes)).reason != ReadReason::as_asked;
}

[[nodiscard]] std::string hint(std::string_view bytes, const Detection& detection, TextPosition fault,
                               bool detecting, std::vector<std::string>& samples) {
  if (detection.candidates.empty()) return "; no known encoding reads it as text";
  const std::string first = candidate_name(detection.candidates.front());
  const bool forced = overruled(detection.candidates.front(), bytes);
  const std::string first_argument = as_argument(forced ? first + "!" : first);
  if (detection.sure || detection.all_agree) {
    return "; it looks like " + first +
           (detection.sure ? " (sure)" : " (every candidate reads it the same)") +
           "; to recode it, use --from " + first_argument + (detecting ? "" : " or --from auto");
  }
  const std::vector<EncodingCandidate> shown(
      detection.candidates.begin(),
      detection.candidates.begin() +
          static_cast<std::ptrdiff_t>(std::min(kShownCandidates, detection.candidates.size())));
  std::vector<std::string> names(shown.size());
  std::ranges::transform(shown, names.begin(), candidate_name);
  const std::string advice = shown.size() == 1 ? "use --from " + first_argument + " if this reads right"
                             : forced ? "use --from with the one that reads it right, and a ! after it"
                                      : "use --from with the one that reads it right";
  samples = sample_lines(bytes, shown, fault);
  return "; it may be " + listed(names) + " (not sure); to recode it, " + advice +
         (samples.empty() ? "" : ":");
}

}  // namespace

Refusal refusal_of(const EncodingFault& fault, std::optional<std::string_view> bytes, bool detecting) {
  Refusal refusal{"not " + fault.encoding + " (byte " + byte_text(fault.byte) + " at offset " +
                      std::to_string(fault.byte_offset) + ")",
                  {},
                  {}};
  if (bytes) {
    refusal.detection = detect_encoding(*bytes);
    refusal.message += hint(*bytes, *refusal.detection, fault.position, detecting, refusal.samples);
  }
  return refusal;
}

std::string binary_data_refusal(const EncodingFault& fault) {
  return "binary data (a NUL character at offset " + std::to_string(fault.byte_offset) +
         "); to take it as text, use --from " + as_argument(fault.encoding);
}

std::string double_encoding_warning(const EncodingCandidate& repair) {
  return "read as the UTF-8 it is, though its text looks encoded twice; to undo that, use --from " +
         as_argument(candidate_name(repair));
}

std::string overruled_warning(const ScriptReading& reading, const EncodingCandidate& requested) {
  std::string why;
  switch (reading.reason) {
    case ReadReason::utf16_mark:
      why = "it starts with a UTF-16 byte-order mark";
      break;
    case ReadReason::utf8_signature:
      why = "it starts with a UTF-8 signature";
      break;
    case ReadReason::valid_utf8:
      why = "it is valid UTF-8";
      break;
    case ReadReason::as_asked:
    case ReadReason::same_text:
      break;
  }
  const std::string asked = candidate_name(requested);
  return "read as " + candidate_name(reading.encoding) + ", not " + asked + ": " + why + "; to read it as " +
         asked + ", use --from " + as_argument(asked + "!");
}

}  // namespace quorvane_cli
