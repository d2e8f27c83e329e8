// Random code-page text with every kind of line break and now and then an
// undefined byte, on each codec path, against a byte-by-byte reference.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scripttext/encodings/text_encoding_internal.h"
#include "tests/core/codec_test_support.h"
#include "tests/core/text_encoding_support.h"

namespace {

using encoding_test::decode;
using encoding_test::Decoded;
using scripttext::DecodeFault;
using scripttext::TextEncoding;

// Each byte by its table entry, then each CR LF, lone CR and lone LF as CR LF.
Decoded decode_reference(TextEncoding encoding, std::string_view in) {
  const scripttext::UpperHalf& table = *scripttext::encoding_info(encoding).upper_half;
  std::u16string out;
  for (std::size_t k = 0; k < in.size(); ++k) {
    const auto byte = static_cast<unsigned char>(in[k]);
    if (byte == '\r' || byte == '\n') {
      out += u"\r\n";
      if (byte == '\r' && k + 1 < in.size() && in[k + 1] == '\n') ++k;
    } else if (byte < 0x80) {
      out += static_cast<char16_t>(byte);
    } else if (table[byte - 0x80] == scripttext::kUndefinedUnit) {
      return encoding_test::fault(DecodeFault::undefined_byte, k);
    } else {
      out += table[byte - 0x80];
    }
  }
  return encoding_test::text(out);
}

class CodePageText {
 public:
  CodePageText(TextEncoding encoding, std::uint32_t seed) : random_(seed) {
    const scripttext::UpperHalf& table = *scripttext::encoding_info(encoding).upper_half;
    for (unsigned k = 0; k < 128; ++k) {
      (table[k] == scripttext::kUndefinedUnit ? undefined_ : letters_).push_back(static_cast<char>(0x80 + k));
    }
  }

  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  // Runs of ASCII code or of letters, long enough to cross several vector
  // blocks, with breaks of every kind, and with probability 1/3 an undefined byte.
  std::string bytes() {
    std::string out;
    const std::uint32_t length = below(400);
    const bool letter_heavy = below(2) == 0;
    while (out.size() < length) {
      switch (below(24)) {
        case 0:
          out += '\r';
          break;
        case 1:
          out += '\n';
          break;
        case 2:
          out += "\r\n";
          break;
        case 3:
          out += "\n\r";
          break;
        default:
          out += letter_heavy || below(5) == 0 ? letters_[below(static_cast<std::uint32_t>(letters_.size()))]
                                               : static_cast<char>(0x20 + below(0x5F));
      }
    }
    if (!undefined_.empty() && below(3) == 0) {
      out.insert(below(static_cast<std::uint32_t>(out.size() + 1)), 1,
                 undefined_[below(static_cast<std::uint32_t>(undefined_.size()))]);
    }
    return out;
  }

 private:
  std::mt19937 random_;
  std::string letters_;
  std::string undefined_;
};

class SingleByteRandom : public codec_test::EachCodecPath {};
INSTANTIATE_TEST_SUITE_P(Paths, SingleByteRandom, testing::ValuesIn(codec_test::available_paths()),
                         codec_test::path_name);

TEST_P(SingleByteRandom, DecodingAgreesWithTheReference) {
  for (const TextEncoding encoding : scripttext::all_encodings()) {
    if (!scripttext::is_single_byte(encoding)) continue;
    CodePageText random(encoding, static_cast<std::uint32_t>(encoding));
    for (int round = 0; round < 1500; ++round) {
      const std::string in = random.bytes();
      ASSERT_EQ(decode(encoding, in), decode_reference(encoding, in))
          << encoding << ' ' << testing::PrintToString(in);
    }
  }
}

// Every way a CR LF pair, and the bytes around it, can fall on the edge of a
// vector block.
TEST_P(SingleByteRandom, BreaksOnEveryBlockEdge) {
  const std::string filler(200, 'x');
  for (std::size_t at = 0; at < 140; ++at) {
    for (const std::string_view breaks : {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "\xCF\r\n\xF0"}) {
      const std::string in = filler.substr(0, at) + std::string(breaks) + filler.substr(at);
      ASSERT_EQ(decode(TextEncoding::windows_1251, in), decode_reference(TextEncoding::windows_1251, in))
          << testing::PrintToString(in);
    }
  }
}

}  // namespace
