// The committed scripts in each encoding decode to the text that ICU and
// iconv gave when they were made. The same test runs on Windows, where the
// multi-byte encodings come from the system, so the two must agree; there
// every byte of the single-byte pages, which are our own tables on both
// systems, is also compared with MultiByteToWideChar.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "scripttext/encodings/encoding_registry.h"
#include "tests/core/text_encoding_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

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
    const scripttext::EncodingKind kind = scripttext::encoding_info(encoding).kind;
    if (kind == scripttext::EncodingKind::utf8 || kind == scripttext::EncodingKind::utf16) continue;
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

#ifdef _WIN32
// The character the system gives for one byte, or nothing when it refuses it.
std::optional<char16_t> system_decode(unsigned code_page, unsigned char byte) {
  const char in = static_cast<char>(byte);
  wchar_t out[4];
  const int written = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &in, 1, out, 4);
  if (written != 1) return std::nullopt;
  return static_cast<char16_t>(out[0]);
}

// Where Windows and glibc's iconv disagree, the tables follow iconv.
struct KnownDifference {
  TextEncoding encoding;
  unsigned char byte;
  char16_t windows;  // what MultiByteToWideChar gives
};
constexpr KnownDifference kKnownDifferences[] = {
    {TextEncoding::windows_1255, 0xCA, 0x05BA},  // a point that iconv's table lacks
    {TextEncoding::koi8_u, 0xAE, 0x045E},        // Windows has KOI8-RU's ў Ў, not box drawing
    {TextEncoding::koi8_u, 0xBE, 0x040E},
    {TextEncoding::iso_8859_7, 0xA1, 0x02BD},  // the 1987 edition, before ‘ ’ € ₯ ͺ
    {TextEncoding::iso_8859_7, 0xA2, 0x02BC},
};

[[nodiscard]] bool known_difference(TextEncoding encoding, unsigned char byte,
                                    std::optional<char16_t> windows) {
  return std::any_of(std::begin(kKnownDifferences), std::end(kKnownDifferences),
                     [&](const KnownDifference& d) {
                       return d.encoding == encoding && d.byte == byte && d.windows == windows;
                     });
}

// The 2003 edition's additions that the 1987 one, and so Windows, leaves undefined.
[[nodiscard]] bool iso_8859_7_addition(TextEncoding encoding, unsigned char byte) {
  return encoding == TextEncoding::iso_8859_7 && (byte == 0xA4 || byte == 0xA5 || byte == 0xAA);
}

// Where the system reads a byte as a C1 control (all of 0x80..0x9F in the
// ISO-8859 pages) we refuse it: no script holds one, and such a byte means
// the file is in another page. Where it gives a private-use character, the
// page has none either.
TEST(CodePagesAgainstWindows, EveryByteDecodesAsMultiByteToWideCharDecodesIt) {
  for (const scripttext::EncodingInfo& row : scripttext::encoding_registry()) {
    if (row.kind != scripttext::EncodingKind::single_byte) continue;
    const bool refuses_c1 = row.name.starts_with("ISO-8859-");
    for (unsigned value = 0x80; value < 0x100; ++value) {
      const auto byte = static_cast<unsigned char>(value);
      std::optional<char16_t> expected = system_decode(row.windows_code_page, byte);
      if (refuses_c1 && byte < 0xA0) {
        EXPECT_EQ(expected, static_cast<char16_t>(byte)) << row.id << " byte " << value;
      }
      const bool c1 = expected && *expected >= 0x80 && *expected < 0xA0;
      const bool private_use = expected && *expected >= 0xE000 && *expected <= 0xF8FF;
      if (c1 || private_use) expected.reset();
      if (known_difference(row.id, byte, expected) || iso_8859_7_addition(row.id, byte)) continue;
      const std::string in(1, static_cast<char>(byte));
      const Decoded ours = decode(row.id, in);
      if (expected) {
        EXPECT_EQ(ours, encoding_test::text(std::u16string(1, *expected))) << row.id << " byte " << value;
      } else {
        EXPECT_EQ(ours, fault(DecodeFault::undefined_byte, 0)) << row.id << " byte " << value;
      }
    }
  }
}
#endif

}  // namespace
