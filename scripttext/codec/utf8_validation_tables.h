#pragma once
// The tables of the validating steps that look faults up by nibble, shared
// by the instruction sets that have a byte shuffle.
//
// Every fault but a missing third or fourth byte shows in a byte and the one
// before it. Each kind has a bit, and each of three tables, indexed by the
// high nibble of the byte before, its low nibble and the high nibble of the
// byte itself, sets that bit for the values that can take part in it: a
// fault is a bit set in all three. The last bit marks a continuation after a
// continuation, which is right exactly where the byte two before is a lead
// of three or four bytes, or the byte three before one of four.

#include <array>
#include <cstdint>

namespace scripttext::detail::nibble_faults {

inline constexpr std::uint8_t kTooShort = 1u << 0;        // a lead, then no continuation
inline constexpr std::uint8_t kTooLong = 1u << 1;         // ASCII, then a continuation
inline constexpr std::uint8_t kOverlongTwo = 1u << 2;     // C0 or C1, then a continuation
inline constexpr std::uint8_t kOverlongThree = 1u << 3;   // E0, then 80..9F
inline constexpr std::uint8_t kSurrogate = 1u << 4;       // ED, then A0..BF
inline constexpr std::uint8_t kFourAtEighty = 1u << 5;    // F0 or F5..FF, then 80..8F
inline constexpr std::uint8_t kAboveMaximum = 1u << 6;    // F4..FF, then 90..BF
inline constexpr std::uint8_t kContinuedTwice = 1u << 7;  // a continuation, then another

using NibbleTable = std::array<std::uint8_t, 16>;

constexpr NibbleTable make_high_nibble_before() {
  NibbleTable table{};
  for (unsigned nibble = 0; nibble < 8; ++nibble) table[nibble] = kTooLong;
  for (unsigned nibble = 8; nibble < 12; ++nibble) table[nibble] = kContinuedTwice;
  table[0xC] = kTooShort | kOverlongTwo;
  table[0xD] = kTooShort;
  table[0xE] = kTooShort | kOverlongThree | kSurrogate;
  table[0xF] = kTooShort | kFourAtEighty | kAboveMaximum;
  return table;
}

constexpr NibbleTable make_low_nibble_before() {
  NibbleTable table{};
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    table[nibble] = kTooShort | kTooLong | kContinuedTwice;
    if (nibble >= 4) table[nibble] |= kAboveMaximum;
    if (nibble >= 5) table[nibble] |= kFourAtEighty;
  }
  table[0x0] |= kOverlongTwo | kOverlongThree | kFourAtEighty;
  table[0x1] |= kOverlongTwo;
  table[0xD] |= kSurrogate;
  return table;
}

constexpr NibbleTable make_high_nibble() {
  NibbleTable table{};
  for (unsigned nibble = 0; nibble < 16; ++nibble) table[nibble] = kTooShort;
  constexpr std::uint8_t kAnyContinuation = kTooLong | kOverlongTwo | kContinuedTwice;
  table[0x8] = kAnyContinuation | kOverlongThree | kFourAtEighty;
  table[0x9] = kAnyContinuation | kOverlongThree | kAboveMaximum;
  table[0xA] = kAnyContinuation | kSurrogate | kAboveMaximum;
  table[0xB] = kAnyContinuation | kSurrogate | kAboveMaximum;
  return table;
}

alignas(16) inline constexpr NibbleTable kByHighNibbleBefore = make_high_nibble_before();
alignas(16) inline constexpr NibbleTable kByLowNibbleBefore = make_low_nibble_before();
alignas(16) inline constexpr NibbleTable kByHighNibble = make_high_nibble();

// Subtracted with unsigned saturation, these leave the high bit set exactly
// for a lead of three or four bytes (E0 and up), or of four (F0 and up).
inline constexpr std::uint8_t kThreeByteLeadBase = 0xE0 - 0x80;
inline constexpr std::uint8_t kFourByteLeadBase = 0xF0 - 0x80;

}  // namespace scripttext::detail::nibble_faults
