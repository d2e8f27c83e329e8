#pragma once
// The shuffles of the loops with a byte shuffle, shared by their instruction sets.

#include <array>
#include <cstdint>

namespace scripttext::detail {

using ShuffleTable = std::array<std::array<std::uint8_t, 16>, 256>;

// For each mask of eight 16-bit lanes: the shuffle that packs the lanes whose
// bit is set to the front.
constexpr ShuffleTable make_compress_table() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1u) == 0) continue;
      table[mask][to++] = static_cast<std::uint8_t>(2 * lane);
      table[mask][to++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (to < 16) table[mask][to++] = 0x80;
  }
  return table;
}

// For each mask of eight 16-bit lanes: the shuffle that keeps the low byte of
// every lane, and the high byte too where the mask bit is set.
constexpr ShuffleTable make_expand_table() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      table[mask][to++] = static_cast<std::uint8_t>(2 * lane);
      if (mask >> lane & 1u) table[mask][to++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (to < 16) table[mask][to++] = 0x80;
  }
  return table;
}

// For each mask of eight bytes: the shuffle that writes each byte once, or
// twice where the mask bit is set (a lone CR or LF), zeroing both copies; and
// the CR LF that fills them.
constexpr ShuffleTable make_break_shuffle_table(bool fill) {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned to = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
      if (mask >> byte & 1u) {
        table[mask][to++] = fill ? '\r' : 0x80;
        table[mask][to++] = fill ? '\n' : 0x80;
      } else {
        table[mask][to++] = fill ? 0 : static_cast<std::uint8_t>(byte);
      }
    }
    while (to < 16) table[mask][to++] = fill ? 0 : 0x80;
  }
  return table;
}

alignas(16) inline constexpr ShuffleTable compress_table = make_compress_table();
alignas(16) inline constexpr ShuffleTable break_shuffle_table = make_break_shuffle_table(false);
alignas(16) inline constexpr ShuffleTable break_fill_table = make_break_shuffle_table(true);
alignas(16) inline constexpr ShuffleTable expand_table = make_expand_table();

// For four 32-bit lanes that each hold a character's UTF-8 bytes: the
// shuffle that packs the bytes in use to the front. The index has a bit for
// each lane of two bytes or more, and four bits above those for each lane of
// three. The bytes start at the low end of a lane, or with `at_end` they end
// at its third byte (three bytes use 0 to 2, two bytes 1 and 2, ASCII 2).
constexpr ShuffleTable make_pack_table(bool at_end) {
  ShuffleTable table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned length = 1 + (index >> lane & 1u) + (index >> (lane + 4) & 1u);
      const unsigned first = at_end ? 3 - length : 0;
      for (unsigned byte = first; byte < first + length; ++byte)
        table[index][to++] = static_cast<std::uint8_t>(4 * lane + byte);
    }
    while (to < 16) table[index][to++] = 0x80;
  }
  return table;
}
alignas(16) inline constexpr ShuffleTable pack_table = make_pack_table(false);
alignas(16) inline constexpr ShuffleTable tail_pack_table = make_pack_table(true);

}  // namespace scripttext::detail
