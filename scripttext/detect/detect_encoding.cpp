// Putting the candidates together: detection's entry points.

#include "scripttext/detect/detect_encoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "scripttext/codec/utf8.h"
#include "scripttext/detect/detect_encoding_internal.h"
#include "scripttext/detect/detect_word_scorer_internal.h"
#include "scripttext/encodings/encoding_registry.h"

namespace scripttext::detail {
namespace {

constexpr std::string_view kSignature = kUtf8Signature;

}  // namespace

[[nodiscard]] std::string_view skip_signature(std::string_view bytes) noexcept {
  return bytes.starts_with(kSignature) ? bytes.substr(kSignature.size()) : bytes;
}

[[nodiscard]] std::optional<TextEncoding> utf16_mark(std::string_view bytes) noexcept {
  if (bytes.starts_with("\xFF\xFE")) return TextEncoding::utf16le;
  if (bytes.starts_with("\xFE\xFF")) return TextEncoding::utf16be;
  return std::nullopt;
}

}  // namespace scripttext::detail

namespace scripttext {

using namespace detail;

namespace {

// Up to this size every page is checked against the whole file: far more than
// a plugin script holds. A larger file is checked on its sample, and for NUL
// bytes on its start, so that detection stays a small part of opening it;
// only the page it would be sure of is checked against the whole file.
constexpr std::size_t kWholeCheckBytes = std::size_t{256} * 1024;
constexpr std::size_t kLargeFileNulCheckBytes = std::size_t{32} * 1024;

// Sure needs this many non-ASCII letters and this margin, in bits, over the
// best candidate that gives a different text.
constexpr int kSureLetters = 10;
constexpr double kSureMargin = 12;
// When not sure, candidates this many bits behind the first are left out,
// but never the best readings that a refusal shows.
constexpr double kHopelessBits = 9;
constexpr std::size_t kShownReadings = 3;
// Rivals closer than this are compared on the words they read differently.
constexpr double kComparedApartBits = 64;
// A page that leaves at most this many bytes of a file undefined still
// competes: one stray byte must not make another page sure.
constexpr std::size_t kStrayBytes = 2;

// A multi-byte page this far behind on a sample is not worth decoding the
// whole file for.
constexpr double kFarBehindBits = 40;

struct Scored {
  EncodingCandidate candidate;
  double bits = 0;
  int letters = 0;
  bool plausible = true;
  // False for a page that leaves a stray byte or two of the file undefined:
  // no candidate, but maybe what the author used, so a rival all the same.
  bool decodes = true;
  std::uint64_t reading = 0;  // see Texts
  std::size_t language = 0;   // see Score
};

[[nodiscard]] double best_bits(const std::vector<Scored>& scored) noexcept {
  double best = std::numeric_limits<double>::infinity();
  for (const Scored& s : scored) best = std::min(best, s.bits);
  return best;
}

// Scores each single-byte page that leaves at most a stray byte or two of
// `counts` undefined, and adds it to `scored`.
void add_single_byte_pages(EncodingCandidate::Kind kind, const Sample& sample,
                           const std::vector<KeptRuns>* kept, const ByteHistogram& counts,
                           std::vector<Scored>& scored) {
  std::vector<const SingleBytePage*> pages;
  std::vector<std::size_t> undefined;
  for (const TextEncoding encoding : legacy_encodings()) {
    const SingleBytePage* page = single_byte_page(encoding);
    if (page == nullptr) continue;
    if (const std::size_t count = undefined_bytes(*page, counts); count <= kStrayBytes) {
      pages.push_back(page);
      undefined.push_back(count);
    }
  }
  const std::vector<Score> scores = score_side_by_side(pages, sample, kept, best_bits(scored));
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const Score& score = scores[k];
    scored.push_back({{pages[k]->encoding, kind, 0},
                      score.bits,
                      score.letters,
                      score.plausible,
                      undefined[k] == 0,
                      0,
                      score.language});
  }
}

[[nodiscard]] bool has_nul(std::string_view bytes) noexcept {
  return bytes.find('\0') != std::string_view::npos;
}

[[nodiscard]] Detection detect_utf8(std::string_view body) {
  DoubleEncodingWatch watch;
  watch.feed(body);
  return utf8_detection(watch);
}

// Multi-byte pages are checked against the whole file (when given) last, and
// only when the sample does not already rule them out: a full decode costs
// more than all the rest of detection. `reads_sample` tells whether any of
// them reads the sample at all, scored or not.
void add_legacy_candidates(std::optional<std::string_view> whole_file, const Sample& sample,
                           const ByteHistogram& counts, std::vector<Scored>& scored, bool& reads_sample) {
  add_single_byte_pages(EncodingCandidate::Kind::whole, sample, nullptr, counts, scored);
  std::vector<Scored> multi_byte;
  for (const TextEncoding encoding : legacy_encodings()) {
    if (single_byte_page(encoding) != nullptr) continue;
    if (const Score score = score_cjk(encoding, sample);
        score.well_formed && sample_decodes(encoding, sample)) {
      multi_byte.push_back(
          {{encoding, EncodingCandidate::Kind::whole, 0}, score.bits, score.letters, score.plausible});
    }
  }
  reads_sample = !multi_byte.empty();
  double best = std::numeric_limits<double>::infinity();
  for (const Scored& s : scored) best = std::min(best, s.bits);
  std::sort(multi_byte.begin(), multi_byte.end(),
            [](const Scored& a, const Scored& b) { return a.bits < b.bits; });
  for (const Scored& s : multi_byte) {
    if (s.bits > best + kHopelessBits && sample.complete) continue;
    if (s.bits > best + kFarBehindBits) continue;
    if (whole_file && !decode_in_pieces(s.candidate.encoding, *whole_file).ok()) continue;
    scored.push_back(s);
    best = std::min(best, s.bits);
  }
}

// Whenever a run of non-ASCII bytes is UTF-8 text: a legacy page's reading
// of it then competes with UTF-8's, and the mixed reading may well win.
[[nodiscard]] bool looks_mixed(const Sample& sample) {
  return has_utf8_text_run(sample);
}

void add_mixed_candidates(const Sample& sample, const std::vector<KeptRuns>& kept,
                          const ByteHistogram& run_counts, std::vector<Scored>& scored) {
  add_single_byte_pages(EncodingCandidate::Kind::utf8_mixed, sample, &kept, run_counts, scored);
}

// Which text each candidate gives: two single-byte pages give the same one
// when they read each byte that the file holds alike.
struct Texts {
  const ByteHistogram& whole_counts;
  const ByteHistogram& run_counts;

  // A hash of what the page reads each byte as, one for each multi-byte page.
  void read(Scored& s) const {
    constexpr std::uint64_t kPrime = 0x100000001B3;
    std::uint64_t hash = 0xCBF29CE484222325;
    const SingleBytePage* page = single_byte_page(s.candidate.encoding);
    if (page == nullptr) {
      s.reading = static_cast<std::uint64_t>(s.candidate.encoding);
      return;
    }
    const ByteHistogram& counts =
        s.candidate.kind == EncodingCandidate::Kind::whole ? whole_counts : run_counts;
    for (unsigned byte = 0x80; byte < 256; ++byte) {
      if (counts[byte] != 0) hash = (hash ^ page->bytes[byte].unit) * kPrime;
    }
    s.reading = hash;
  }
  [[nodiscard]] static bool same(const Scored& a, const Scored& b) {
    return a.candidate.kind == b.candidate.kind && a.reading == b.reading;
  }
};

// What ranking needs to know of the file besides the scores.
struct Context {
  const Texts& texts;
  const Sample& sample;
  const std::vector<KeptRuns>& kept;  // for mixed candidates
  bool multi_byte_reads_sample = false;

  [[nodiscard]] static bool comparable(const Scored& a, const Scored& b) {
    return a.candidate.kind == b.candidate.kind && single_byte_page(a.candidate.encoding) != nullptr &&
           single_byte_page(b.candidate.encoding) != nullptr;
  }
  // What `s` costs on the words and symbols that `other` reads differently.
  [[nodiscard]] double differing_bits(const Scored& s, const Scored& other) const {
    const SingleBytePage& page = *single_byte_page(s.candidate.encoding);
    const SingleBytePage& other_page = *single_byte_page(other.candidate.encoding);
    Differences differences{};
    for (unsigned byte = 0x80; byte < 256; ++byte)
      differences[byte] = page.bytes[byte].unit != other_page.bytes[byte].unit;
    WordScorer scorer(page, &differences, s.language);
    const bool mixed = s.candidate.kind == EncodingCandidate::Kind::utf8_mixed;
    for (std::size_t n = 0; n < sample.lines.size(); ++n) {
      const std::string_view line = sample.lines[n];
      const bool differs = std::any_of(line.begin(), line.end(),
                                       [&](char c) { return differences[static_cast<unsigned char>(c)]; });
      if (differs) scorer.line(line, mixed ? &kept[n] : nullptr);
    }
    return scorer.bits_in_language();
  }
};

// The margin of `rival` over `best` on the words they read differently.
[[nodiscard]] double apart_on_differences(const Scored& best, const Scored& rival, const Context& context) {
  return context.differing_bits(rival, best) - context.differing_bits(best, rival) +
         encoding_info(rival.candidate.encoding).prior_bits -
         encoding_info(best.candidate.encoding).prior_bits;
}

// Sure needs words, a text that reads like one of the page's languages, and a
// margin over every rival that reads the file otherwise, a page that would
// read it but for a stray byte included: when the author's page is ruled out
// by one byte, the next best is no likelier for it.
//
// Two pages that read most bytes alike, as windows-1250 and windows-1252 do,
// may be far apart only because the languages of one read the common words
// more cheaply: the margin must hold on the words they read differently too,
// each in the language that reads its whole text best.
[[nodiscard]] bool is_sure(const std::vector<Scored>& ranked, const Scored& best, const Context& context) {
  if (best.letters < kSureLetters || !best.plausible) return false;
  return std::all_of(ranked.begin(), ranked.end(), [&](const Scored& rival) {
    if (&rival == &best || Texts::same(best, rival)) return true;
    const double margin = rival.bits - best.bits;
    if (margin < kSureMargin) return false;
    if (margin >= kComparedApartBits || !context.comparable(best, rival)) return true;
    return apart_on_differences(best, rival, context) >= 0;
  });
}

// A close rival that reads the words where the two differ better goes first.
void put_first_on_differences(std::vector<Scored>& ranked, std::vector<Scored>::iterator best,
                              const Context& context) {
  auto first = best;
  double most = -12;
  for (auto rival = best + 1; rival != ranked.end() && rival->bits - best->bits < kComparedApartBits;
       ++rival) {
    if (!rival->decodes || Texts::same(*best, *rival) || !Context::comparable(*best, *rival)) continue;
    const double apart = apart_on_differences(*best, *rival, context);
    if (apart < most) {
      most = apart;
      first = rival;
    }
  }
  std::rotate(best, first, first + 1);
}

// The best reading of each text first, then the pages that read the same as
// one before them: a list cut short still offers different readings. When
// not sure, readings far behind the best one's words are left out, but never
// the best few; without words, nothing is far behind.
[[nodiscard]] std::vector<const Scored*> in_shown_order(const std::vector<Scored>& ranked, bool sure) {
  std::vector<const Scored*> readings;
  std::vector<const Scored*> repeats;
  for (const Scored& s : ranked) {
    const bool repeat =
        std::any_of(readings.begin(), readings.end(), [&](const Scored* r) { return Texts::same(*r, s); });
    (repeat ? repeats : readings).push_back(&s);
  }
  if (!sure && ranked.front().letters > 0) {
    const double cutoff = ranked.front().bits + kHopelessBits;
    std::size_t place = 0;
    std::erase_if(readings, [&](const Scored* s) { return place++ >= kShownReadings && s->bits > cutoff; });
    std::erase_if(repeats, [&](const Scored* s) { return s->bits > cutoff; });
  }
  readings.insert(readings.end(), repeats.begin(), repeats.end());
  return readings;
}

// How many bytes of the whole file the candidate leaves undefined: cheap for
// a single-byte page, which leaves few bytes undefined, each found at the
// speed of memchr; a multi-byte page or a mixed file has to be decoded.
[[nodiscard]] std::size_t undefined_in_file(const EncodingCandidate& candidate, std::string_view body) {
  const SingleBytePage* page = single_byte_page(candidate.encoding);
  if (page == nullptr) return decode_in_pieces(candidate.encoding, body).ok() ? 0 : kStrayBytes + 1;
  if (candidate.kind != EncodingCandidate::Kind::whole)
    return undefined_bytes(*page, invalid_run_histogram(body));
  std::size_t undefined = 0;
  for (const unsigned char byte : page->undefined) {
    const char wanted = static_cast<char>(byte);
    for (const char* at = body.data(); undefined <= kStrayBytes;) {
      const auto left = static_cast<std::size_t>(body.data() + body.size() - at);
      at = static_cast<const char*>(std::memchr(at, wanted, left));
      if (at == nullptr) break;
      ++undefined;
      ++at;
    }
  }
  return undefined;
}

// A table of bytes: no reading holds a word, and the file holds many
// different non-ASCII bytes. Its author chose bytes, not characters: which of
// them a page happens to make a common symbol rather than a letter or a box
// says nothing of the page. A symbol or two, by contrast, were chosen as
// characters (©, °), and what they cost tells the pages apart.
constexpr std::size_t kTableBytes = 16;

[[nodiscard]] bool is_byte_table(const std::vector<Scored>& scored, const ByteHistogram& counts) {
  if (std::any_of(scored.begin(), scored.end(), [](const Scored& s) { return s.letters > 0; })) return false;
  const auto distinct =
      std::count_if(counts.begin() + 0x80, counts.end(), [](std::size_t count) { return count > 0; });
  return static_cast<std::size_t>(distinct) >= kTableBytes;
}

// The pages scripts are most often written in first, each group by its score.
void put_likeliest_pages_first(std::vector<Scored>& scored) {
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return encoding_info(a.candidate.encoding).prior_bits < encoding_info(b.candidate.encoding).prior_bits;
  });
}

[[nodiscard]] Detection rank(std::vector<Scored> scored, const Context& context) {
  const Texts& texts = context.texts;
  Detection detection;
  for (auto& s : scored) {
    s.bits += encoding_info(s.candidate.encoding).prior_bits;
    texts.read(s);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.bits < b.bits; });
  const bool table = is_byte_table(scored, texts.whole_counts);
  if (table) put_likeliest_pages_first(scored);
  const auto best = std::find_if(scored.begin(), scored.end(), [](const Scored& s) { return s.decodes; });
  if (best == scored.end()) return detection;
  if (!table) put_first_on_differences(scored, best, context);
  detection.sure = is_sure(scored, *best, context);
  std::erase_if(scored, [](const Scored& s) { return !s.decodes; });
  // Over every page that reads the bytes, before any is left out: a
  // multi-byte page that reads the sample reads it otherwise.
  detection.all_agree = !detection.sure && !context.multi_byte_reads_sample && scored.size() > 1 &&
                        std::all_of(scored.begin() + 1, scored.end(),
                                    [&](const Scored& s) { return Texts::same(scored.front(), s); });
  for (const Scored* s : in_shown_order(scored, detection.sure)) {
    EncodingCandidate candidate = s->candidate;
    candidate.score = -s->bits;
    detection.candidates.push_back(candidate);
  }
  return detection;
}

// What the legacy pages make of `body`, which is not UTF-8. With
// `whole_file`, `body` is all of it; otherwise its first bytes, which hold the
// whole sample of a file larger than kWholeCheckBytes, and the page detection
// is sure of is left for the caller to check against the rest.
[[nodiscard]] std::optional<Detection> detect_legacy(std::string_view body, bool whole_file) {
  const bool small = whole_file && body.size() <= kWholeCheckBytes;
  if (has_nul(small ? body : body.substr(0, kLargeFileNulCheckBytes))) return Detection{};
  const Sample sample = take_sample(body);
  if (!whole_file && !sample.stopped) return std::nullopt;
  const std::string_view checked = small ? body : std::string_view(sample.joined);
  const ByteHistogram counts = high_byte_histogram(checked);
  std::vector<Scored> scored;
  bool multi_byte_reads_sample = false;
  add_legacy_candidates(small ? std::optional(body) : std::nullopt, sample, counts, scored,
                        multi_byte_reads_sample);
  ByteHistogram run_counts{};
  std::vector<KeptRuns> kept;
  if (looks_mixed(sample)) {
    run_counts = invalid_run_histogram(checked);
    kept = kept_runs(sample);
    add_mixed_candidates(sample, kept, run_counts, scored);
  }
  const Texts texts{counts, run_counts};
  const Context context{texts, sample, kept, multi_byte_reads_sample};
  Detection detection = rank(scored, context);
  if (small || !whole_file) return detection;
  // A large file was checked on its sample only: before a page is called
  // sure, the whole file must decode in it. One that fails on a stray byte or
  // two stays a rival, as it would in a small file.
  while (detection.sure) {
    const EncodingCandidate first = detection.candidates.front();
    const auto winner = std::find_if(scored.begin(), scored.end(), [&](const Scored& s) {
      return s.decodes && s.candidate.encoding == first.encoding && s.candidate.kind == first.kind;
    });
    const std::size_t undefined = undefined_in_file(first, body);
    if (undefined == 0) break;
    if (undefined <= kStrayBytes) {
      winner->decodes = false;
    } else {
      scored.erase(winner);
    }
    detection = rank(scored, context);
  }
  return detection;
}

}  // namespace

Detection detect_encoding(std::string_view bytes) {
  if (const auto mark = utf16_mark(bytes)) {
    std::vector<char16_t> scratch(max_decoded_units(bytes.size()));
    if (decode_to_utf16_crlf(*mark, bytes.substr(2), scratch.data()).ok()) {
      return {{{*mark, EncodingCandidate::Kind::whole, 0}}, true, false};
    }
  }
  const std::string_view body = skip_signature(bytes);
  if (validate_utf8(body).ok()) return detect_utf8(body);
  return *detect_legacy(body, true);
}

std::optional<Detection> detect_encoding_from_head(std::string_view head) {
  return detect_legacy(skip_signature(head), false);
}

std::string candidate_name(const EncodingCandidate& candidate) {
  std::string name(encoding_name(candidate.encoding));
  switch (candidate.kind) {
    case EncodingCandidate::Kind::utf8_mixed:
      return "UTF-8+" + name;
    case EncodingCandidate::Kind::utf8_repaired:
      return "UTF-8(" + name + ")";
    case EncodingCandidate::Kind::whole:
      break;
  }
  return name;
}

std::optional<EncodingCandidate> candidate_from_label(std::string_view label) {
  while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  auto legacy = [](std::string_view part) -> std::optional<TextEncoding> {
    const auto encoding = encoding_from_label(part);
    if (!encoding || single_byte_page(*encoding) == nullptr) return std::nullopt;
    return encoding;
  };
  if (const auto plus = label.find('+'); plus != std::string_view::npos) {
    const auto outer = encoding_from_label(label.substr(0, plus));
    const auto inner = legacy(label.substr(plus + 1));
    if (outer != TextEncoding::utf8 || !inner) return std::nullopt;
    return EncodingCandidate{*inner, EncodingCandidate::Kind::utf8_mixed, 0};
  }
  if (const auto open = label.find('('); open != std::string_view::npos && label.ends_with(')')) {
    const auto outer = encoding_from_label(label.substr(0, open));
    const auto inner = encoding_from_label(label.substr(open + 1, label.size() - open - 2));
    const bool repairable = inner == TextEncoding::windows_1251 || inner == TextEncoding::windows_1252;
    if (outer != TextEncoding::utf8 || !repairable) return std::nullopt;
    return EncodingCandidate{*inner, EncodingCandidate::Kind::utf8_repaired, 0};
  }
  const auto encoding = encoding_from_label(label);
  if (!encoding) return std::nullopt;
  return EncodingCandidate{*encoding, EncodingCandidate::Kind::whole, 0};
}

}  // namespace scripttext
