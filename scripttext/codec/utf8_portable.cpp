// Standard C++ only: the loops for any processor.

#include <bit>
#include <cstdint>
#include <cstring>

#include "scripttext/codec/utf8_paths_internal.h"

namespace scripttext::detail {

// Standard C++ only: eight bytes at a time in a 64-bit word.
namespace portable {

struct Blocks : NoWindows {
  static constexpr std::size_t size = 8;
  static constexpr std::uint64_t low_bits = 0x0101010101010101u;
  static constexpr std::uint64_t high_bits = 0x8080808080808080u;

  static std::uint64_t load(const unsigned char* in) noexcept {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
  }
  // Sets the high bit of each zero byte. Bits above the first zero byte may be
  // wrong, so only the lowest one is trusted.
  static std::uint64_t zero_bytes(std::uint64_t word) noexcept {
    return (word - low_bits) & ~word & high_bits;
  }

  static std::size_t first_flagged(std::uint64_t flags, const unsigned char* in,
                                   bool (*is_flagged)(unsigned char)) {
    if (flags == 0) return size;
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    } else {
      std::size_t k = 0;
      while (!is_flagged(in[k])) ++k;
      return k;
    }
  }
  static std::size_t plain_prefix(const unsigned char* in) noexcept {
    const std::uint64_t word = load(in);
    const std::uint64_t flags =
        (word & high_bits) | zero_bytes(word ^ (low_bits * '\r')) | zero_bytes(word ^ (low_bits * '\n'));
    return first_flagged(flags, in,
                         [](unsigned char byte) { return byte >= 0x80 || byte == '\r' || byte == '\n'; });
  }
  static std::size_t ascii_prefix(const unsigned char* in) noexcept {
    return first_flagged(load(in) & high_bits, in, [](unsigned char byte) { return byte >= 0x80; });
  }
  static void widen(const unsigned char* in, char16_t* out) noexcept {
    for (std::size_t k = 0; k < size; ++k) out[k] = in[k];
  }
  static void copy(const unsigned char* in, char* out) noexcept { std::memcpy(out, in, size); }
  static std::size_t narrow_ascii(const char16_t* in, char* out) noexcept {
    for (std::size_t k = 0; k < size; ++k) {
      if (in[k] >= 0x80) return k;
      out[k] = static_cast<char>(in[k]);
    }
    return size;
  }
};

#define QV_KERNEL
#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace portable

constinit const Kernels portable_kernels{CodecPath::portable, portable::normalize_to_utf16,
                                         portable::normalize_to_utf8, portable::validate, portable::encode};

}  // namespace scripttext::detail
