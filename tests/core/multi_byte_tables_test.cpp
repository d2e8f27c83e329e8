// The multi-byte tables against ICU, which they are generated from: every
// input of one and two bytes, every four-byte sequence of gb18030, and the
// fixtures cut and damaged at random, must decode to the same text or fail at
// the same byte in the same way.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scripttext/encodings/text_encoding_internal.h"
#include "tests/core/icu_multi_byte.h"
#include "tests/core/text_encoding_support.h"

namespace {

using encoding_test::decode;
using encoding_test::Decoded;
using encoding_test::read_fixture;
using scripttext::TextEncoding;

constexpr TextEncoding kMultiByte[] = {TextEncoding::gb18030, TextEncoding::big5, TextEncoding::shift_jis,
                                       TextEncoding::euc_kr};

// ICU's answer in the form the core gives: every line break as CR LF.
Decoded by_icu(TextEncoding encoding, std::string_view in) {
  std::u16string units;
  const scripttext::DecodeResult result = icu_multi_byte::decode(encoding, in, units);
  if (!result.ok()) return encoding_test::fault(result.fault, result.count);
  std::u16string text(2 * units.size(), u'\0');
  scripttext::detail::CrlfWriter writer(text.data());
  for (const char16_t unit : units) writer.put(unit);
  text.resize(static_cast<std::size_t>(writer.position() - text.data()));
  return encoding_test::text(text);
}

// Stops at the first difference: one is enough to find the table at fault.
testing::AssertionResult same_as_icu(TextEncoding encoding, std::string_view in) {
  const Decoded ours = decode(encoding, in);
  const Decoded icu = by_icu(encoding, in);
  if (ours == icu) return testing::AssertionSuccess();
  return testing::AssertionFailure() << encoding << ' ' << testing::PrintToString(std::string(in))
                                     << ": tables " << ours << ", ICU " << icu;
}

TEST(MultiByteTables, EveryOneAndTwoByteInputAsIcu) {
  for (const TextEncoding encoding : kMultiByte) {
    for (unsigned first = 0; first < 256; ++first) {
      const std::string one(1, static_cast<char>(first));
      ASSERT_TRUE(same_as_icu(encoding, one));
      for (unsigned second = 0; second < 256; ++second) {
        ASSERT_TRUE(same_as_icu(encoding, one + static_cast<char>(second)));
      }
    }
  }
}

// Lead, digit, lead, digit: the BMP beyond the two-byte part in runs, the
// supplementary planes from 90 30 81 30, and the gaps between them faults.
TEST(MultiByteTables, EveryGb18030FourByteSequenceAsIcu) {
  std::string in(4, '\0');
  for (unsigned first = 0x81; first <= 0xFE; ++first) {
    for (unsigned second = 0x30; second <= 0x39; ++second) {
      for (unsigned third = 0x81; third <= 0xFE; ++third) {
        for (unsigned fourth = 0x30; fourth <= 0x39; ++fourth) {
          in = {static_cast<char>(first), static_cast<char>(second), static_cast<char>(third),
                static_cast<char>(fourth)};
          ASSERT_TRUE(same_as_icu(TextEncoding::gb18030, in));
        }
      }
    }
  }
}

// Sequences in context: after other text, cut short, with a byte changed or
// put in.
TEST(MultiByteTables, DamagedScriptsAsIcu) {
  std::mt19937 random(11);
  const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (const TextEncoding encoding : kMultiByte) {
    const std::string script = read_fixture(std::string(scripttext::encoding_name(encoding)) + ".sma");
    ASSERT_TRUE(same_as_icu(encoding, script));
    for (int round = 0; round < 3000; ++round) {
      std::string in = script.substr(below(script.size()), 64);
      switch (below(4)) {
        case 0:
          in.insert(below(in.size() + 1), 1, static_cast<char>(0x80 + below(0x80)));
          break;
        case 1:
          if (!in.empty()) in[below(in.size())] = static_cast<char>(below(256));
          break;
        case 2:
          in.insert(below(in.size() + 1), 1, static_cast<char>(0x30 + below(10)));
          break;
        default:
          in.resize(below(in.size() + 1));
      }
      ASSERT_TRUE(same_as_icu(encoding, in));
    }
  }
}

}  // namespace
