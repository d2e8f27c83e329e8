/*
 * Turns byte offsets into line and column positions, and rewrites UTF-8 arriving in chunks so that
 * its line ends are CR LF. Both classes remember a trailing CR between calls, so a CR LF split
 * across two pieces is one line end. The normalizer takes each chunk through feed, in order, and
 * then needs finish, which alone can tell that a held sequence will never be completed.
 */
#include <algorithm>
#include <cstring>

#include "scripttext/codec/utf8.h"
#include "scripttext/codec/utf8_internal.h"

namespace scripttext {

void TextPositionCounter::feed(std::string_view piece) noexcept {
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r' || (byte == '\n' && !after_cr_)) {
      ++position_.line;
      position_.column = 1;
    } else if (byte != '\n' && (byte & 0xC0u) != 0x80u) {
      ++position_.column;  // continuation bytes belong to the character before
    }
    after_cr_ = byte == '\r';
  }
}

// An offset beyond the text is clamped to its end. One inside a character gives the column after
// it, since the lead byte has been counted.
TextPosition locate_position(std::string_view text, std::size_t byte_offset) noexcept {
  TextPositionCounter counter;
  counter.feed(text.substr(0, std::min(byte_offset, text.size())));
  return counter.position();
}

namespace {

ConversionResult fault_at(Utf8Fault fault, std::uint64_t offset) noexcept {
  return {fault, static_cast<std::size_t>(offset)};
}

}  // namespace

// A sequence cut by the end of the previous chunk waits in carry_ until the
// bytes that complete it (or prove it faulty) arrive.
ConversionResult Utf8CrlfStreamNormalizer::feed(std::string_view chunk, char* out) noexcept {
  const std::uint64_t chunk_start = fed_;
  fed_ += chunk.size();
  detail::LineState state{after_cr_, changed_};
  std::size_t used = 0;
  std::size_t written = 0;
  // Only the bytes missing from the held sequence are taken: with E2 held, two more are wanted.
  if (carry_size_ > 0) {
    const std::size_t wanted = detail::sequence_length(static_cast<unsigned char>(carry_[0])) - carry_size_;
    const std::size_t taken = std::min(wanted, chunk.size());
    char joined[4];
    std::memcpy(joined, carry_, carry_size_);
    std::memcpy(joined + carry_size_, chunk.data(), taken);
    const std::size_t joined_size = carry_size_ + taken;
    const detail::StepResult step = detail::normalize_to_utf8({joined, joined_size}, out, state, false);
    // The faulty sequence may begin in an earlier chunk: with chunk_start 10 and two bytes held,
    // offsets count from 8.
    if (step.fault != Utf8Fault::none) return fault_at(step.fault, chunk_start - carry_size_ + step.consumed);
    // Still incomplete, so the whole short chunk joins the carry and nothing is written.
    if (step.consumed == 0) {
      std::memcpy(carry_, joined, joined_size);
      carry_size_ = joined_size;
      return {Utf8Fault::none, 0};
    }
    carry_size_ = 0;
    used = taken;
    written = step.written;
  }
  const detail::StepResult step = detail::normalize_to_utf8(chunk.substr(used), out + written, state, false);
  if (step.fault != Utf8Fault::none) return fault_at(step.fault, chunk_start + used + step.consumed);
  written += step.written;
  const std::string_view rest = chunk.substr(used + step.consumed);
  std::memcpy(carry_, rest.data(), rest.size());
  carry_size_ = rest.size();
  after_cr_ = state.after_cr;
  changed_ = state.changed;
  return {Utf8Fault::none, written};
}

ConversionResult Utf8CrlfStreamNormalizer::finish(char* out) noexcept {
  (void)out;  // a CR is written as CR LF when it arrives, so nothing is pending
  // No LF followed this last CR, so the CR LF written for it differs from the input.
  if (after_cr_) {
    changed_ = true;
    after_cr_ = false;
  }
  if (carry_size_ > 0) return fault_at(Utf8Fault::truncated_sequence, fed_ - carry_size_);
  return {Utf8Fault::none, 0};
}

}  // namespace scripttext
