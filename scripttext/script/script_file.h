#pragma once
// Script files: the one home of their rules. A file read is an optional mark
// (a UTF-16 byte-order mark, or else the UTF-8 signature) and then text, strictly
// in its encoding; a fault is placed by its offset from the file's first byte
// and by line and column in the text after the mark. Loading gives the editor
// text (UTF-16, CR LF); saving writes the signature and the text as UTF-8 with
// whatever breaks the text has. A file that saving would give back byte for
// byte is already in the target form.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/codec/utf8.h"
#include "scripttext/detect/detect_encoding.h"
#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/script/line_breaks.h"

namespace scripttext {

// Whether a candidate reads a file as UTF-8 throughout, with no page beside it.
[[nodiscard]] bool is_plain_utf8(const EncodingCandidate& candidate) noexcept;

// What keeps a file from the target form, in the order they are told.
enum class FormFault : std::uint8_t {
  not_utf8,
  encoded_twice,  // UTF-8 whose text is UTF-8 read in a legacy page
  no_signature,
  lf_breaks,
  lone_cr_breaks,
};

// The words the tool reports a fault in: "no signature", "LF line breaks", ...
[[nodiscard]] std::string_view to_string(FormFault fault) noexcept;

// The target form (the UTF-8 signature, then UTF-8 text with CR LF breaks
// alone) and a file's place against it: what it is read as, whether it starts
// with the signature, and the line breaks it holds.
struct ScriptForm {
  static constexpr std::string_view kSignature = kUtf8Signature;

  EncodingCandidate encoding;
  bool signed_utf8 = false;
  LineBreakCounts breaks;

  // Why the file is not in form; none when it is.
  [[nodiscard]] std::vector<FormFault> faults() const;
  // Whether a fault lies in the whole file (its encoding or its signature),
  // rather than at its first LF or lone CR.
  [[nodiscard]] bool out_of_form_throughout() const noexcept;
};

// Code page 65001, strict decoding, encoding flags 0, the signature as preamble.
class TUTF8Encoding {
 public:
  static constexpr unsigned CodePage = 65001;
  static constexpr unsigned DecodeFlags = 8;  // fail on ill-formed input
  static constexpr unsigned EncodeFlags = 0;

  // The one shared instance.
  static const TUTF8Encoding& UTF8() noexcept;
  std::string_view GetPreamble() const noexcept { return ScriptForm::kSignature; }

  TUTF8Encoding(const TUTF8Encoding&) = delete;
  TUTF8Encoding& operator=(const TUTF8Encoding&) = delete;

 private:
  TUTF8Encoding() = default;
};

// How many leading bytes of `buffer` are the encoding's preamble: 3 or 0.
std::size_t GetBufferEncoding(std::string_view buffer, const TUTF8Encoding& encoding) noexcept;

// Room that decode_script_bytes needs for `stream_bytes`.
constexpr std::size_t max_decoded_length(std::size_t stream_bytes) noexcept {
  return max_utf16_crlf_length(stream_bytes);
}

// The most bytes a script file can have whose text fits in `units` UTF-16
// units: no unit takes more than three bytes, and the signature adds three.
constexpr std::size_t max_script_bytes(std::size_t units) noexcept {
  return units > (SIZE_MAX - 3) / 3 ? SIZE_MAX : 3 * units + 3;
}

// Skips the signature, decodes strictly and writes CR LF breaks into `out`,
// which must hold max_decoded_length(stream_bytes.size()) units. Returns the
// units written. Raises EEncodingError naming `source_name` on ill-formed input.
std::size_t decode_script_bytes(std::string_view stream_bytes, const std::filesystem::path& source_name,
                                char16_t* out);

// Raises EInvalidOperation for a text too large to hold in memory.
std::u16string LoadFromStream(std::string_view stream_bytes, const TUTF8Encoding& encoding,
                              const std::filesystem::path& source_name = {});
std::u16string LoadFromFile(const std::filesystem::path& file_name, const TUTF8Encoding& encoding);

// Writes the preamble, then the text encoded exactly as given.
void SaveToStream(ByteSink& stream, std::u16string_view text, const TUTF8Encoding& encoding);

// The text encoded as UTF-8 exactly as given, an unpaired surrogate as U+FFFD,
// in pieces through one buffer that does not grow with the text.
void write_utf8_text(ByteSink& stream, std::u16string_view text);

// Legacy encodings.

// How many leading bytes of a file mark its encoding instead of belonging to
// the text: the byte-order mark of UTF-16 in that byte order, and in every
// other encoding the UTF-8 signature, which no script's text starts with; 0
// when they are not there.
[[nodiscard]] std::size_t mark_size(std::string_view stream_bytes,
                                    const EncodingCandidate& candidate) noexcept;

// What a file is read as when a caller asks for `requested`, and why it is
// something else. Its own bytes say more than a code page named for a whole
// folder: a UTF-16 byte-order mark, the UTF-8 signature, or well-formed UTF-8
// beyond ASCII (which a legacy text almost never is) overrule a legacy page,
// so that a file already in Unicode is never encoded a second time. A reading
// that would give the same text (ASCII, or UTF-8 read as UTF-8+page) is
// taken as plain UTF-8 or as asked, without a word.
enum class ReadReason : std::uint8_t {
  as_asked,
  same_text,       // read as plain UTF-8, which gives what was asked for
  utf16_mark,      // it starts with a UTF-16 byte-order mark
  utf8_signature,  // it starts with the UTF-8 signature
  valid_utf8,      // it is well-formed UTF-8 and holds more than ASCII
};

struct ScriptReading {
  EncodingCandidate encoding;
  ReadReason reason = ReadReason::as_asked;
};

// The bytes after a UTF-8 signature, if there is one, as UTF-8.
enum class Utf8Evidence : std::uint8_t { ascii, beyond_ascii, ill_formed };

// The evidence of a whole file held in memory.
[[nodiscard]] Utf8Evidence utf8_evidence(std::string_view whole_file) noexcept;

// Whether a file's bytes may overrule `requested`: a legacy page for the whole
// file, or UTF-8 with runs in one (UTF-8+page). UTF-8, UTF-16 and the repair
// of text encoded twice are read as asked.
[[nodiscard]] bool may_be_overruled(const EncodingCandidate& requested) noexcept;

// The rule itself, on the file's first bytes (at least its first three) and
// what the whole of it is as UTF-8.
[[nodiscard]] ScriptReading reading_for(const EncodingCandidate& requested, std::string_view first_bytes,
                                        Utf8Evidence utf8) noexcept;

// No script holds U+0000: text that does is binary data. In every encoding a
// script is read in, U+0000 is the byte 0x00 and nothing else, or in UTF-16
// the unit 0x0000, so it is found before decoding: where the first is in
// `text`, which follows the mark; npos when there is none.
[[nodiscard]] std::size_t find_nul(std::string_view text, const EncodingCandidate& candidate) noexcept;

// Decodes `text`, which follows the mark, strictly as the candidate says, with
// CR LF breaks. `out` must hold max_decoded_units(text.size()). A fault's
// offset counts from the text's first byte.
[[nodiscard]] DecodeResult decode_script_text(const EncodingCandidate& candidate, std::string_view text,
                                              char16_t* out);

// How Open takes a file's bytes: at once (UTF-8, with a signature or without,
// or UTF-16 after its mark), or only once the user has picked one of
// `detection`'s candidates. Doubly encoded UTF-8 is not taken at once: its
// first candidate is the file as it stands, the second the repaired text.
struct ScriptOpening {
  std::optional<EncodingCandidate> at_once;
  Detection detection;  // filled in only when there is no `at_once`
};
[[nodiscard]] ScriptOpening examine_script_bytes(std::string_view stream_bytes);

// How a file too large to hold (more than 256 KiB) is taken, from its first
// bytes (`head`, which may end anywhere), by a reader that then decodes the
// whole file as the opening says: as examine_script_bytes takes the whole
// file, but that the rest is not looked at. So UTF-8 (`utf8_so_far`) is
// UTF-8 only as far as the head shows: the whole must decode so, and its text
// fed to a DoubleEncodingWatch says what detection makes of it
// (utf8_detection); and the page that detection is sure of is not checked
// against the rest, which decoding it does. None when the head cannot tell.
struct HeadOpening {
  ScriptOpening opening;
  bool utf8_so_far = false;
};
[[nodiscard]] std::optional<HeadOpening> examine_script_head(std::string_view head);

// Decodes as the candidate says. Raises EEncodingError naming `source_name` and
// the encoding on a fault, EInvalidOperation for a text too large to hold.
std::u16string LoadFromStream(std::string_view stream_bytes, const EncodingCandidate& candidate,
                              const std::filesystem::path& source_name);

// Replaces the file safely (see ReplacementFile).
void SaveToFile(const std::filesystem::path& file_name, std::u16string_view text,
                const TUTF8Encoding& encoding);

}  // namespace scripttext
