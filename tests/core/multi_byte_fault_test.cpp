// On Windows a multi-byte fault is placed by decoding prefixes that end on a
// sequence boundary. Here the tables (as ICU) say exactly where each fault
// is: the same search, run with the tables as the converter, must find the
// same place.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scripttext/encodings/text_encoding_internal.h"
#include "tests/core/text_encoding_support.h"

namespace {

using encoding_test::decode;
using encoding_test::Decoded;
using encoding_test::read_fixture;
using scripttext::DecodeFault;
using scripttext::TextEncoding;

Decoded search_by_prefixes(TextEncoding encoding, std::string_view in) {
  const scripttext::DecodeResult found = scripttext::detail::find_multi_byte_fault(
      encoding, in,
      [encoding](std::string_view prefix) { return decode(encoding, prefix).fault == DecodeFault::none; });
  return encoding_test::fault(found.fault, found.count);
}

TEST(MultiByteFaultSearch, FindsWhereTheConverterSaysTheFaultIs) {
  std::mt19937 random(7);
  const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (const TextEncoding encoding :
       {TextEncoding::gb18030, TextEncoding::big5, TextEncoding::shift_jis, TextEncoding::euc_kr}) {
    const std::string script = read_fixture(std::string(scripttext::encoding_name(encoding)) + ".sma");
    int faults = 0;
    for (int round = 0; round < 2000; ++round) {
      std::string in = script.substr(below(script.size()));
      switch (below(3)) {
        case 0:
          in.insert(below(in.size() + 1), 1, static_cast<char>(0x80 + below(0x80)));
          break;
        case 1:
          if (!in.empty()) in[below(in.size())] = static_cast<char>(below(256));
          break;
        default:
          in.resize(below(in.size() + 1));
      }
      const Decoded decoded = decode(encoding, in);
      if (decoded.fault == DecodeFault::none) continue;
      ++faults;
      ASSERT_EQ(search_by_prefixes(encoding, in), decoded) << encoding << ' ' << testing::PrintToString(in);
    }
    EXPECT_GT(faults, 200) << encoding;  // the mutations must reach the search
  }
}

}  // namespace
