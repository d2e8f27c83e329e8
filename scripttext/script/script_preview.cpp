/*
 * Picks the lines of a script that hold text beyond ASCII and reads them as one candidate encoding
 * says. The candidate's encoding chooses the path: UTF-16 is decoded whole and then split into
 * lines, anything else is split as bytes and decoded line by line. Both paths share the line
 * splitter, the cutting of long lines and the limit on lines, and fill the same Preview, which
 * preview_text then turns into numbered text. Separately, the list of candidates grows by trial
 * decoding of the whole file.
 */
#include "scripttext/script/script_preview.h"

#include <algorithm>
#include <memory>

#include "scripttext/encodings/encoding_registry.h"
#include "scripttext/encodings/text_encoding.h"
#include "scripttext/script/script_file.h"

namespace scripttext {
namespace {

constexpr std::string_view kSignature = ScriptForm::kSignature;
constexpr std::u16string_view kUnreadable = u"(не читается в этой кодировке)";
constexpr std::u16string_view kCut = u"…";

bool is_utf16(TextEncoding encoding) noexcept {
  return encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be;
}

// The cast matters where char is signed: there a byte such as 0xCF is negative and would compare
// as less than 0x80.
bool holds_non_ascii(std::string_view line) noexcept {
  return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// For decoded units, since UTF-16 bytes do not show this: U+0416 is stored as 0x16 and 0x04, both
// below 0x80.
bool holds_non_ascii(std::u16string_view line) noexcept {
  return std::any_of(line.begin(), line.end(), [](char16_t c) { return c >= 0x80; });
}

// Without its indent, which would only push the words out of sight, and cut
// where a pair of surrogates stays whole.
std::u16string cut_to_preview(std::u16string_view text) {
  // A blank line gives npos here, which min turns into the size, so the whole line goes and
  // nothing is thrown.
  text.remove_prefix(std::min(text.find_first_not_of(u" \t"), text.size()));
  if (text.size() <= kPreviewLineUnits) return std::u16string(text);
  std::size_t length = kPreviewLineUnits;
  // If unit 200 is the first half of a pair, the cut falls to 199 units. The ellipsis comes on top
  // of that length.
  if (text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
  std::u16string cut(text.substr(0, length));
  cut.append(kCut);
  return cut;
}

// Calls `each(number, line)` for every line until it returns false. Lines
// end at CR LF, lone CR or lone LF; `text` holds bytes or UTF-16 units.
template <class Text, class Each>
void for_each_line(Text text, Each each) {
  std::size_t number = 1;
  for (std::size_t start = 0;; ++number) {
    std::size_t stop = start;
    while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n') ++stop;
    if (!each(number, text.substr(start, stop - start))) return;
    if (stop == text.size()) return;
    start = stop + 1;
    // Steps over the LF of a CR LF, or it would count as a line of its own: in "a\r\nb" the second
    // line starts at 3, not at 2.
    if (text[stop] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// Each line of an encoding that keeps ASCII bytes as they are is decoded on its
// own, so that one line the candidate cannot read spoils no other.
Preview preview_by_lines(std::string_view bytes, const EncodingCandidate& candidate) {
  // The signature's bytes are not ASCII and would put an otherwise plain first line into the
  // preview.
  if (bytes.starts_with(kSignature)) bytes.remove_prefix(kSignature.size());
  Preview preview;
  std::u16string buffer;
  for_each_line(bytes, [&](std::size_t number, std::string_view line) {
    if (!holds_non_ascii(line)) return true;
    // Tested after the ASCII check, so `more` is set when a further line worth showing really
    // exists, not when plain lines follow.
    if (preview.lines.size() == kPreviewLines) {
      preview.more = true;
      return false;
    }
    // Resized for the worst case before decoding, so beyond decoded.count the buffer may hold
    // units of an earlier line.
    buffer.resize(max_decoded_units(line.size()));
    const DecodeResult decoded = decode_candidate(candidate, line, buffer.data());
    PreviewLine shown{number, {}, decoded.ok()};
    if (decoded.ok()) shown.text = cut_to_preview(std::u16string_view(buffer).substr(0, decoded.count));
    preview.lines.push_back(std::move(shown));
    return true;
  });
  return preview;
}

// UTF-16 puts line breaks in two bytes: the whole file is decoded first.
Preview preview_of_decoded(std::string_view bytes, const EncodingCandidate& candidate) {
  Preview preview;
  std::u16string text(max_decoded_units(bytes.size()), u'\0');
  const DecodeResult decoded = decode_candidate(candidate, bytes, text.data());
  if (!decoded.ok()) {
    preview.lines.push_back({1, {}, false});
    return preview;
  }
  text.resize(decoded.count);
  for_each_line(std::u16string_view(text), [&](std::size_t number, std::u16string_view line) {
    if (!holds_non_ascii(line)) return true;
    if (preview.lines.size() == kPreviewLines) {
      preview.more = true;
      return false;
    }
    preview.lines.push_back({number, cut_to_preview(line), true});
    return true;
  });
  return preview;
}

std::u16string decimal(std::size_t number) {
  std::u16string digits;
  // Runs at least once, so that 0 gives "0". Digits come out last first: 12 puts down "2", then
  // "1" before it.
  do {
    digits.insert(digits.begin(), char16_t(u'0' + number % 10));
    number /= 10;
  } while (number != 0);
  return digits;
}

}  // namespace

Preview preview_lines(std::string_view bytes, const EncodingCandidate& candidate) {
  return is_utf16(candidate.encoding) ? preview_of_decoded(bytes, candidate)
                                      : preview_by_lines(bytes, candidate);
}

std::u16string preview_text(std::string_view bytes, const EncodingCandidate& candidate) {
  const Preview preview = preview_lines(bytes, candidate);
  std::u16string text;
  for (const PreviewLine& line : preview.lines) {
    // Each entry adds at least its number, so the text is empty just before the first one.
    if (!text.empty()) text += u"\r\n";
    text.append(decimal(line.number)).append(u": ");
    text += line.readable ? std::u16string_view(line.text) : kUnreadable;
  }
  if (preview.more) text.append(u"\r\n").append(kCut);
  return text;
}

std::vector<EncodingCandidate> offered_candidates(std::string_view bytes,
                                                  std::vector<EncodingCandidate> detected) {
  // Takes the output of every trial and is overwritten by the next: whether decoding succeeds is
  // all that counts.
  std::vector<char16_t> scratch(max_decoded_units(bytes.size()));
  // Taken before the loop, so that the search covers detection's own candidates and not those
  // appended here.
  const std::size_t count = detected.size();
  for (const EncodingInfo& row : encoding_registry()) {
    if (row.kind == EncodingKind::utf16) continue;
    const EncodingCandidate candidate{row.id, EncodingCandidate::Kind::whole, 0};
    const bool listed = std::any_of(detected.begin(), detected.begin() + static_cast<std::ptrdiff_t>(count),
                                    [&](const EncodingCandidate& c) {
                                      // The kind is compared too: a detected candidate of another
                                      // kind does not keep out the plain reading of the same
                                      // encoding.
                                      return c.kind == candidate.kind && c.encoding == candidate.encoding;
                                    });
    if (!listed && decode_candidate(candidate, bytes, scratch.data()).ok()) detected.push_back(candidate);
  }
  return detected;
}

}  // namespace scripttext
