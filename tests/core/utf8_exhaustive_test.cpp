// Every input of one to three bytes, and a structured sample of four-byte
// inputs, against the reference model.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/core/codec_test_support.h"

namespace {

using scripttext::ConversionResult;
using scripttext::Utf8Fault;

// `utf16` and `utf8` are views into buffers that run_codec reuses, so a Results must be compared
// before the next call. They stay empty when the conversion failed.
struct Results {
  ConversionResult decoded;
  ConversionResult normalized;
  ConversionResult validated;
  std::u16string_view utf16;
  std::string_view utf8;
};

Results run_codec(std::string_view in) {
  // A line break can grow from one byte to two, so 44 bytes give at most 88 units.
  static std::array<char16_t, 128> utf16;  // room for the longest input here, 44 bytes
  static std::array<char, 128> utf8;
  Results results{scripttext::convert_utf8_to_utf16_crlf_strict(in, utf16.data()),
                  scripttext::convert_utf8_to_utf8_crlf_strict(in, utf8.data()),
                  scripttext::validate_utf8(in),
                  {},
                  {}};
  // `count` is a length only on success; on a fault it is the offset of that fault.
  if (results.decoded.ok()) results.utf16 = {utf16.data(), results.decoded.count};
  if (results.normalized.ok()) results.utf8 = {utf8.data(), results.normalized.count};
  return results;
}

// Plain comparisons: this runs sixteen million times, also under sanitizers.
bool same_as_reference(std::string_view in, const Results& ours) {
  const reference::Decoded expected = reference::decode(in);
  if (expected.fault != Utf8Fault::none) {
    // All three functions have to name the same fault at the same offset.
    const ConversionResult fault{expected.fault, expected.offset};
    return ours.decoded == fault && ours.normalized == fault && ours.validated == fault;
  }
  // The reference decoder keeps line breaks as they were, while the codec rewrites them as it
  // converts, so the model needs this extra step before the comparison.
  const std::u32string text = reference::with_crlf(expected.code_points);
  return ours.decoded.ok() && ours.utf16 == reference::to_utf16(text) && ours.normalized.ok() &&
         ours.utf8 == reference::to_utf8(text) &&
         ours.validated == ConversionResult{Utf8Fault::none, in.size()};
}

testing::AssertionResult agrees_with_reference(std::string_view in) {
  const Results ours = run_codec(in);
  // The printing and the second reference decode happen only on a mismatch, which keeps the common
  // case cheap.
  if (same_as_reference(in, ours)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << testing::PrintToString(in) << ": reference "
                                     << codec_test::decode_reference(in) << "; decoded " << ours.decoded
                                     << ", normalized " << ours.normalized << ", validated "
                                     << ours.validated;
}

// That is 256 + 65,536 + 16,777,216 inputs. The first mismatch ends the test, since FAIL returns
// from it.
TEST(Utf8Exhaustive, EveryInputOfOneToThreeBytes) {
  std::string in;
  for (unsigned a = 0; a < 256; ++a) {
    in.assign(1, static_cast<char>(a));
    if (auto verdict = agrees_with_reference(in); !verdict) FAIL() << verdict.message();
    for (unsigned b = 0; b < 256; ++b) {
      in.assign({static_cast<char>(a), static_cast<char>(b)});
      if (auto verdict = agrees_with_reference(in); !verdict) FAIL() << verdict.message();
      for (unsigned c = 0; c < 256; ++c) {
        in.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (auto verdict = agrees_with_reference(in); !verdict) FAIL() << verdict.message();
      }
    }
  }
}

// Every lead byte, with later bytes drawn from the edges of each byte class,
// shifted across the block boundaries of every codec path.
class Utf8FourBytes : public codec_test::EachCodecPath {};
INSTANTIATE_TEST_SUITE_P(Paths, Utf8FourBytes, testing::ValuesIn(codec_test::available_paths()),
                         codec_test::path_name);

TEST_P(Utf8FourBytes, StructuredSampleInsideAsciiText) {
  // These hold both sides of the narrowed second-byte ranges: 9F and A0 for E0 and ED, 8F and 90
  // for F0 and F4. Around them are the ends of the continuation range, ASCII, line breaks and
  // bytes that cannot continue a sequence.
  const std::array<unsigned char, 14> second_bytes = {0x00, 0x0A, 0x0D, 0x41, 0x7F, 0x80, 0x8F,
                                                      0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  const std::array<unsigned char, 8> later_bytes = {0x0A, 0x0D, 0x41, 0x7F, 0x80, 0xBF, 0xC2, 0xFF};
  const std::string padding(40, 'p');
  std::size_t shift = 0;
  for (unsigned lead = 0x80; lead < 256; ++lead) {
    for (unsigned char second : second_bytes) {
      for (unsigned char third : later_bytes) {
        for (unsigned char fourth : later_bytes) {
          const std::string sequence = {static_cast<char>(lead), static_cast<char>(second),
                                        static_cast<char>(third), static_cast<char>(fourth)};
          // 64 sequences in a row share a lead and a second byte, so each such pair meets all 40
          // shifts.
          shift = (shift + 1) % padding.size();
          // Each sequence is tried alone, where it meets the end of the input, and then inside the
          // padding, where the total is 44 bytes at every shift.
          for (const std::string& in :
               {sequence, padding.substr(0, shift) + sequence + padding.substr(shift)}) {
            if (auto verdict = agrees_with_reference(in); !verdict) FAIL() << verdict.message();
          }
        }
      }
    }
  }
}

}  // namespace
