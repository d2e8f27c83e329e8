#pragma once
// What the tool says about a file that it does not recode as it was asked to:
// where the file stops being text in its encoding, and what detection makes
// of it, so that the user knows what to try.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/detect/detect_encoding.h"
#include "scripttext/errors.h"
#include "scripttext/script/script_file.h"

namespace quorvane_cli {

struct Refusal {
  std::string message;
  // Each candidate's reading of a line, "line 3 as windows-1252: "..."", quoted and escaped.
  std::vector<std::string> samples;
  // What the hint came from; none when the file could not be read again.
  std::optional<scripttext::Detection> detection;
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

// For a file read as what its own bytes say rather than as `requested`
// (reading.reason is one of utf16_mark, utf8_signature and valid_utf8).
[[nodiscard]] std::string overruled_warning(const scripttext::ScriptReading& reading,
                                            const scripttext::EncodingCandidate& requested);

}  // namespace quorvane_cli
