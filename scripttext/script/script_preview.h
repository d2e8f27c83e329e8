#pragma once
// What the encoding question shows for each candidate: the lines of a script
// that hold bytes outside ASCII, each read as the candidate says, so that the
// user sees at once which reading gives words and which gives noise.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/detect/detect_encoding.h"

namespace scripttext {

// Enough lines to judge by, few enough to read at a glance.
inline constexpr std::size_t kPreviewLines = 50;
// A longer line is cut here: a whole minified script may be one line.
inline constexpr std::size_t kPreviewLineUnits = 200;

struct PreviewLine {
  std::size_t number = 0;  // counted from 1, as an editor counts them
  std::u16string text;     // without its indent and line break; cut at kPreviewLineUnits
  bool readable = false;   // false: the candidate cannot decode this line
  friend bool operator==(const PreviewLine&, const PreviewLine&) = default;
};

struct Preview {
  std::vector<PreviewLine> lines;  // the first kPreviewLines such lines of the file
  bool more = false;               // the file has further such lines
};

// `bytes` is a whole file, signature included. Lines end at CR LF, lone CR or
// lone LF, as in the editor; the signature counts as no byte of its line.
[[nodiscard]] Preview preview_lines(std::string_view bytes, const EncodingCandidate& candidate);

// The preview as the dialog shows it: "12: text" on each line, CR LF between
// them, a line the candidate cannot decode said to be so, and "…" last when
// lines were left out.
[[nodiscard]] std::u16string preview_text(std::string_view bytes, const EncodingCandidate& candidate);

// What the question offers: detection's candidates as they come, then every
// other encoding that reads the whole file, in the registry's order, so that
// a page detection never proposes (ISO-8859-5, ...) can still be chosen.
// UTF-16 only ever comes with its mark, which detection sees.
[[nodiscard]] std::vector<EncodingCandidate> offered_candidates(std::string_view bytes,
                                                                std::vector<EncodingCandidate> detected);

}  // namespace scripttext
