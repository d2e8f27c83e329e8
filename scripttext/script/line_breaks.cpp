#include "scripttext/script/line_breaks.h"

#include <algorithm>
#include <cstring>

#include "scripttext/script/script_file.h"

namespace scripttext {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

struct Tally {
  std::uint64_t cr;
  std::uint64_t lf;
  std::uint64_t crlf;
};

[[nodiscard]] std::size_t find_byte(std::string_view text, char byte, std::size_t from) noexcept {
  if (from >= text.size()) return kNone;
  const void* found = std::memchr(text.data() + from, byte, text.size() - from);
  return found == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// UTF-8 characters: every byte but the continuation bytes starts one.
[[nodiscard]] std::uint64_t characters(std::string_view text) noexcept {
  return static_cast<std::uint64_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

}  // namespace

void LineBreakCounter::feed(std::string_view piece) noexcept {
  for (std::size_t i = 0; fed_ + i < sizeof head_ && i < piece.size(); ++i) head_[fed_ + i] = piece[i];
  // Only a signed file gets a place: the others are out of form as a whole.
  if (fed_ + piece.size() >= sizeof head_ && !signed_head()) placing_ = false;
  if (units_ == Units::bytes) {
    feed_bytes(piece);
  } else {
    feed_utf16(piece);
  }
  fed_ += piece.size();
}

void LineBreakCounter::feed_bytes(std::string_view piece) noexcept {
  if (piece.empty()) return;
  const Tally before{all_cr_, all_lf_, crlf_};
  if (after_cr_ && piece.front() == '\n') ++crlf_;
  tally(piece);
  after_cr_ = piece.back() == '\r';
  if (!placing_ || located_) return;
  const std::uint64_t pairs = crlf_ - before.crlf;
  const bool only_crlf =
      !cr_waits_ && !after_cr_ && all_cr_ - before.cr == pairs && all_lf_ - before.lf == pairs;
  if (!only_crlf) return look_for_lone_break(piece);
  // Nothing to place in this piece: only where its last line begins matters.
  lines_before_ += pairs;
  const std::size_t last_lf = pairs > 0 ? piece.rfind('\n') : kNone;
  if (last_lf != kNone) columns_before_ = 0;
  columns_before_ += characters(last_lf == kNone ? piece : piece.substr(last_lf + 1));
}

// Sums in blocks short enough for byte-wide counters, so that the loop runs
// on whole vectors: CR, LF, and CR followed by LF within the piece.
void LineBreakCounter::tally(std::string_view piece) noexcept {
  constexpr std::size_t kBlock = 255;
  const std::size_t pairs_end = piece.size() - 1;  // the last byte has its follower in the next piece
  for (std::size_t at = 0; at < piece.size(); at += kBlock) {
    const std::size_t end = std::min(piece.size(), at + kBlock);
    const std::size_t pair_end = std::min(end, pairs_end);
    unsigned char crs = 0;
    unsigned char lfs = 0;
    unsigned char pairs = 0;
    for (std::size_t i = at; i < end; ++i) {
      crs = static_cast<unsigned char>(crs + (piece[i] == '\r'));
      lfs = static_cast<unsigned char>(lfs + (piece[i] == '\n'));
    }
    for (std::size_t i = at; i < pair_end; ++i)
      pairs = static_cast<unsigned char>(
          pairs + (static_cast<unsigned>(piece[i] == '\r') & static_cast<unsigned>(piece[i + 1] == '\n')));
    all_cr_ += crs;
    all_lf_ += lfs;
    crlf_ += pairs;
  }
}

// Before the first lone break every line ends in CR LF: a line is known by
// the CR LFs before it, a column by the characters since the last of them.
void LineBreakCounter::look_for_lone_break(std::string_view piece) noexcept {
  std::size_t from = 0;
  if (cr_waits_) {
    cr_waits_ = false;
    if (piece.front() != '\n') return locate(0);
    ++lines_before_;
    columns_before_ = 0;
    from = 1;  // the LF of that CR
  }
  std::size_t line_start = from;
  std::size_t cr = find_byte(piece, '\r', from);
  std::size_t lf = find_byte(piece, '\n', from);
  while (true) {
    // An LF before the next CR has no CR before it.
    if (lf < cr) return locate(characters(piece.substr(line_start, lf - line_start)));
    if (cr == kNone) break;
    if (cr + 1 == piece.size()) {
      columns_before_ += characters(piece.substr(line_start, cr - line_start));
      cr_waits_ = true;
      return;
    }
    if (piece[cr + 1] != '\n') return locate(characters(piece.substr(line_start, cr - line_start)));
    ++lines_before_;
    columns_before_ = 0;
    line_start = cr + 2;
    lf = find_byte(piece, '\n', line_start);
    cr = find_byte(piece, '\r', line_start);
  }
  columns_before_ += characters(piece.substr(line_start));
}

void LineBreakCounter::locate(std::uint64_t columns_in_piece) noexcept {
  located_ = true;
  lone_break_ = {static_cast<std::size_t>(lines_before_ + 1),
                 static_cast<std::size_t>(columns_before_ + columns_in_piece + 1)};
}

void LineBreakCounter::feed_utf16(std::string_view piece) noexcept {
  const bool big_endian = units_ == Units::utf16be;
  const auto take = [&](unsigned char first, unsigned char second) {
    const unsigned unit = big_endian ? (first << 8U) | second : (second << 8U) | first;
    if (unit == '\r') {
      ++all_cr_;
    } else if (unit == '\n') {
      ++all_lf_;
      if (after_cr_) ++crlf_;
    }
    after_cr_ = unit == '\r';
  };
  std::size_t at = 0;
  if (half_unit_ && !piece.empty()) {
    take(*half_unit_, static_cast<unsigned char>(piece[0]));
    half_unit_.reset();
    at = 1;
  }
  for (; at + 1 < piece.size(); at += 2)
    take(static_cast<unsigned char>(piece[at]), static_cast<unsigned char>(piece[at + 1]));
  if (at < piece.size()) half_unit_ = static_cast<unsigned char>(piece[at]);
}

LineBreakCounts LineBreakCounter::counts() const noexcept {
  return {crlf_, all_lf_ - crlf_, all_cr_ - crlf_};
}

bool LineBreakCounter::signed_head() const noexcept {
  return std::string_view(head_, sizeof head_) == ScriptForm::kSignature;
}

bool LineBreakCounter::signed_utf8() const noexcept {
  return fed_ >= sizeof head_ && signed_head();
}

std::optional<TextPosition> LineBreakCounter::first_lone_break() const noexcept {
  if (units_ != Units::bytes || !signed_utf8()) return std::nullopt;
  if (!located_ && !cr_waits_) return std::nullopt;
  TextPosition position = located_ ? lone_break_
                                   : TextPosition{static_cast<std::size_t>(lines_before_ + 1),
                                                  static_cast<std::size_t>(columns_before_ + 1)};
  // The signature was counted as one character of the first line.
  if (position.line == 1) --position.column;
  return position;
}

}  // namespace scripttext
