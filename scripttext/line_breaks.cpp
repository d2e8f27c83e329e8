/*
 * Counts CRLF pairs, lone LFs and lone CRs in text that arrives in pieces, as bytes or UTF-16
 * units, and for bytes also finds where the first lone break stands. Pieces must come in order but
 * may be cut anywhere, even inside a pair or a unit: state kept between calls joins the halves.
 */
#include "scripttext/line_breaks.h"

#include <algorithm>
#include <cstring>

namespace scripttext {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// `from` may equal the size, as it does after a final CRLF; nothing is found then.
[[nodiscard]] std::size_t find_byte(std::string_view text, char byte, std::size_t from) noexcept {
  if (from >= text.size()) return kNone;
  const void* found = std::memchr(text.data() + from, byte, text.size() - from);
  return found == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

}  // namespace

void LineBreakCounter::feed(std::string_view piece) noexcept {
  // fed_ still counts only the earlier pieces here, so a signature split among pieces is put
  // together in order.
  for (std::size_t i = 0; fed_ + i < sizeof head_ && i < piece.size(); ++i) head_[fed_ + i] = piece[i];
  if (units_ == Units::bytes) {
    feed_bytes(piece);
  } else {
    feed_utf16(piece);
  }
  fed_ += piece.size();
}

void LineBreakCounter::feed_bytes(std::string_view piece) noexcept {
  if (piece.empty()) return;
  all_cr_ += static_cast<std::uint64_t>(std::ranges::count(piece, '\r'));
  all_lf_ += static_cast<std::uint64_t>(std::ranges::count(piece, '\n'));
  // The LF of a CR that ended the previous piece; the loop below sees only pairs within this one.
  if (after_cr_ && piece.front() == '\n') ++crlf_;
  for (std::size_t cr = find_byte(piece, '\r', 0); cr != kNone; cr = find_byte(piece, '\r', cr + 1)) {
    if (cr + 1 < piece.size() && piece[cr + 1] == '\n') ++crlf_;
  }
  after_cr_ = piece.back() == '\r';
  if (!located_) look_for_lone_break(piece);
}

// The text before the first lone break goes through position_, so that its
// line and column are counted as a fault's are.
void LineBreakCounter::look_for_lone_break(std::string_view piece) noexcept {
  std::size_t from = 0;
  // position_ stops just before a waiting CR, so when no LF follows it already stands at the lone
  // break.
  if (cr_waits_) {
    if (piece.front() != '\n') {
      located_ = true;
      lone_break_ = position_.position();
      return;
    }
    position_.feed("\r");
    cr_waits_ = false;
    from = 1;  // the LF of that CR
  }
  const auto stop_at = [&](std::size_t at) {
    position_.feed(piece.substr(0, at));
    lone_break_ = position_.position();
    located_ = true;
  };
  std::size_t cr = find_byte(piece, '\r', from);
  std::size_t lf = find_byte(piece, '\n', from);
  // kNone exceeds every index: a missing LF never compares lower, and with no CR left any LF is
  // lone.
  while (true) {
    // An LF before the next CR has no CR before it.
    if (lf < cr) return stop_at(lf);
    if (cr == kNone) break;
    if (cr + 1 == piece.size()) {
      position_.feed(piece.substr(0, cr));
      cr_waits_ = true;
      return;
    }
    if (piece[cr + 1] != '\n') return stop_at(cr);
    // Both searches skip the pair: in "a\r\nb\n" they give lf 4 and no cr, so the LF at 4 is lone.
    lf = find_byte(piece, '\n', cr + 2);
    cr = find_byte(piece, '\r', cr + 2);
  }
  position_.feed(piece);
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
  // The totals include the pairs: "a\r\nb\n" has 1 pair, 2 LFs and 1 CR, which gives 1, 1 and 0.
  return {crlf_, all_lf_ - crlf_, all_cr_ - crlf_};
}

bool LineBreakCounter::signed_utf8() const noexcept {
  return fed_ >= sizeof head_ && std::string_view(head_, sizeof head_) == "\xEF\xBB\xBF";
}

std::optional<TextPosition> LineBreakCounter::first_lone_break() const noexcept {
  if (units_ != Units::bytes || !signed_utf8()) return std::nullopt;
  // A CR still waiting when the text ends has no LF, so it counts as lone.
  if (!located_ && !cr_waits_) return std::nullopt;
  TextPosition position = located_ ? lone_break_ : position_.position();
  // The signature was counted as one character of the first line.
  if (position.line == 1) --position.column;
  return position;
}

}  // namespace scripttext
