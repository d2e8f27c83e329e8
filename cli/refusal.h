#pragma once
// What the tool says about a file that it does not recode as it was asked to:
// where the file stops being text in its encoding, and what detection makes
// of it, so that the user knows what to try.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/detect_encoding.h"
#include "scripttext/errors.h"

namespace quorvane_cli {

struct Refusal {
  std::string message;
  // Each candidate's reading of a line, "line 3 as windows-1252: "..."", quoted and escaped.
  std::vector<std::string> samples;
};

// "not ENC (byte 0xXX at offset N)" and the hint that detection gives for
// `bytes`, the whole file, when it could be read again; the name and the
// place go before it. Under --from auto (`detecting`) the hint does not
// suggest it again.
[[nodiscard]] Refusal refusal_of(const scripttext::EncodingFault& fault,
                                 std::optional<std::string_view> bytes, bool detecting);

// "binary data (a NUL character at offset N)", and how to take it as text
// all the same; the name and the place go before it.
[[nodiscard]] std::string binary_data_refusal(const scripttext::EncodingFault& fault);

// For a file read as the UTF-8 it is, though its text looks encoded twice.
[[nodiscard]] std::string double_encoding_warning(const scripttext::EncodingCandidate& repair);

}  // namespace quorvane_cli
