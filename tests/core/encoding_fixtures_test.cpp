// The committed scripts in each encoding decode to the text that ICU and
// iconv gave when they were made. The same test runs on Windows, where the
// multi-byte encodings come from the system, so the two must agree.

#include <gtest/gtest.h>

#include <string>

#include "tests/core/text_encoding_support.h"

namespace {

using encoding_test::decode;
using encoding_test::Decoded;
using encoding_test::fault;
using encoding_test::read_fixture;
using scripttext::DecodeFault;
using scripttext::TextEncoding;

// The expected UTF-8 text as the editor holds it: breaks as CR LF.
Decoded expected_text(const std::string& name) {
  Decoded expected = decode(TextEncoding::utf8, read_fixture(name + ".expected"));
  EXPECT_TRUE(expected.fault == DecodeFault::none && !expected.text.empty()) << name;
  return expected;
}

TEST(EncodingFixtures, EachLegacyScriptDecodesToItsExpectedText) {
  for (const TextEncoding encoding : scripttext::all_encodings()) {
    if (encoding == TextEncoding::utf8 || encoding == TextEncoding::utf16le ||
        encoding == TextEncoding::utf16be) {
      continue;
    }
    const std::string name(scripttext::encoding_name(encoding));
    const std::string bytes = read_fixture(name + ".sma");
    EXPECT_EQ(decode(encoding, bytes), expected_text(name)) << name;
  }
}

TEST(EncodingFixtures, ScriptsAfterAUtf16MarkDecodeWithoutIt) {
  const std::pair<const char*, TextEncoding> fixtures[] = {{"utf-16le-mark", TextEncoding::utf16le},
                                                           {"utf-16be-mark", TextEncoding::utf16be}};
  for (const auto& [name, encoding] : fixtures) {
    const std::string bytes = read_fixture(std::string(name) + ".sma");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(decode(encoding, std::string_view(bytes).substr(2)), expected_text(name)) << name;
  }
}

TEST(EncodingFixtures, AnUndefinedByteIsFoundAndPlaced) {
  const std::string bytes = read_fixture("windows-1251-undefined-byte.sma");
  EXPECT_EQ(decode(TextEncoding::windows_1251, bytes), fault(DecodeFault::undefined_byte, 256));
  EXPECT_EQ(scripttext::locate_position(TextEncoding::windows_1251, bytes, 256),
            (scripttext::TextPosition{11, 58}));
}

}  // namespace
