#pragma once
// Which encoding a script is most likely in. Valid UTF-8 always wins (ASCII
// counts as UTF-8) and a UTF-16 byte-order mark decides by itself; otherwise
// only the legacy encodings of text_encoding.h are scored, by the letter
// statistics of the languages each serves.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/encodings/text_encoding.h"

namespace scripttext {

struct EncodingCandidate {
  enum class Kind : std::uint8_t {
    whole,          // the whole file in `encoding`
    utf8_mixed,     // UTF-8 kept, and only the runs that are not UTF-8 decoded as `encoding`
    utf8_repaired,  // valid UTF-8 that holds text encoded twice: undone through `encoding`
  };
  TextEncoding encoding = TextEncoding::utf8;
  Kind kind = Kind::whole;
  double score = 0;  // higher is likelier; comparable within one detection only
  friend bool operator==(const EncodingCandidate&, const EncodingCandidate&) = default;
};

struct Detection {
  // Best first, and the best reading of each text before the pages that read
  // the file as one before them; empty when nothing decodes the bytes.
  std::vector<EncodingCandidate> candidates;
  bool sure = false;  // the first candidate is right: there are words, and they leave no doubt
  // Every page that reads the bytes gives the same text: any of them is
  // right, none is sure.
  bool all_agree = false;
};

// `bytes` is a whole file, signature or byte-order mark included.
[[nodiscard]] Detection detect_encoding(std::string_view bytes);

// A file too large to hold, from its first bytes (`head`, which may end
// anywhere; more than the first 256 KiB), when they are not UTF-8: what
// detect_encoding makes of the whole file, but that the page it is sure of is
// not checked against the rest, which the caller decodes in it. None when
// the head does not hold all of the sample that detection scores.
[[nodiscard]] std::optional<Detection> detect_encoding_from_head(std::string_view head);

// Whether valid UTF-8 text looks encoded twice, and through which page, from
// its bytes fed in order. Genuine text rules every page out within a few
// characters, after which feeding costs nothing.
class DoubleEncodingWatch {
 public:
  // The text's next bytes, signature excluded.
  void feed(std::string_view bytes);
  // Whether more text could still show the text to be encoded twice.
  [[nodiscard]] bool undecided() const noexcept;
  // Once all the text was fed, the candidate that undoes the second encoding, if any.
  [[nodiscard]] std::optional<EncodingCandidate> repair() const noexcept;

 private:
  static constexpr std::array<TextEncoding, 2> kPages{TextEncoding::windows_1251, TextEncoding::windows_1252};
  struct Page {
    bool failed = false;
    bool any_sequence = false;
    int pending = 0;  // continuation bytes still wanted by the sequence the page's bytes begin
    std::array<char, 4> sequence{};
    std::size_t sequence_size = 0;
  };
  void take(std::size_t n, char32_t code);

  std::array<Page, kPages.size()> pages_{};
  std::array<char, 4> partial_{};  // a character of the text cut by the end of the bytes fed
  std::size_t partial_size_ = 0;
};

// What detection says of a valid UTF-8 file whose text was fed to `watch`.
[[nodiscard]] Detection utf8_detection(const DoubleEncodingWatch& watch);

// How a candidate is shown and given on the command line: the encoding's name
// for `whole`, "UTF-8+windows-1252" for `utf8_mixed`, "UTF-8(windows-1251)"
// for `utf8_repaired`.
[[nodiscard]] std::string candidate_name(const EncodingCandidate& candidate);
// Accepts candidate_name's forms and every encoding label.
[[nodiscard]] std::optional<EncodingCandidate> candidate_from_label(std::string_view label);

// Decodes a whole file (signature or mark included) as the candidate says,
// strictly, into UTF-16 with CR LF. `out` must hold max_decoded_units(bytes.size()).
// A fault's offset counts from the file's first byte.
[[nodiscard]] DecodeResult decode_candidate(const EncodingCandidate& candidate, std::string_view bytes,
                                            char16_t* out);

}  // namespace scripttext
