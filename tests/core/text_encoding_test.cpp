// Names and labels, and hand-picked inputs for every kind of encoding: text,
// line breaks, each fault with its offset, and where a fault falls in lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/core/text_encoding_support.h"

namespace {

using encoding_test::decode;
using encoding_test::Decoded;
using encoding_test::fault;
using encoding_test::text;
using scripttext::DecodeFault;
using scripttext::TextEncoding;
using scripttext::TextPosition;

// Lookup ignores letter case and surrounding whitespace. Several labels lead to a wider encoding
// than they name: ascii gives windows-1252, GB2312 and gbk give gb18030, and a bare utf-16 means
// little-endian.
TEST(EncodingNames, LabelsAndAliasesFindTheirEncoding) {
  const std::vector<std::pair<std::string_view, TextEncoding>> cases = {
      {"utf-8", TextEncoding::utf8},
      {"UTF8", TextEncoding::utf8},
      {" \tutf-8\r\n", TextEncoding::utf8},
      {"utf-16le", TextEncoding::utf16le},
      {"utf-16", TextEncoding::utf16le},
      {"UTF-16BE", TextEncoding::utf16be},
      {"cp1251", TextEncoding::windows_1251},
      {"win-1251", TextEncoding::windows_1251},
      {"Windows1251", TextEncoding::windows_1251},
      {"x-cp1250", TextEncoding::windows_1250},
      {"windows-1258", TextEncoding::windows_1258},
      {"latin1", TextEncoding::iso_8859_1},
      {"ISO-8859-9", TextEncoding::iso_8859_9},
      {"latin5", TextEncoding::iso_8859_9},
      {"us-ascii", TextEncoding::windows_1252},
      {"ascii", TextEncoding::windows_1252},
      {"iso8859-2", TextEncoding::iso_8859_2},
      {"cyrillic", TextEncoding::iso_8859_5},
      {"greek", TextEncoding::iso_8859_7},
      {"latin7", TextEncoding::iso_8859_13},
      {"Latin-9", TextEncoding::iso_8859_15},
      {"cp874", TextEncoding::windows_874},
      {"TIS-620", TextEncoding::windows_874},
      {"koi8r", TextEncoding::koi8_r},
      {"KOI8-U", TextEncoding::koi8_u},
      {"koi8-ru", TextEncoding::koi8_u},
      {"cp866", TextEncoding::ibm866},
      {"866", TextEncoding::ibm866},
      {"gbk", TextEncoding::gb18030},
      {"GB2312", TextEncoding::gb18030},
      {"cp936", TextEncoding::gb18030},
      {"big5", TextEncoding::big5},
      {"cp950", TextEncoding::big5},
      {"sjis", TextEncoding::shift_jis},
      {"MS932", TextEncoding::shift_jis},
      {"cp932", TextEncoding::shift_jis},
      {"windows-31j", TextEncoding::shift_jis},
      {"cp949", TextEncoding::euc_kr},
      {"ks_c_5601-1987", TextEncoding::euc_kr},
  };
  for (const auto& [label, encoding] : cases) {
    EXPECT_EQ(scripttext::encoding_from_label(label), encoding) << label;
  }
  // The padding brings this label to 40 + 6 + 40 = 86 characters, so whitespace has to be trimmed
  // before any limit on a label's length applies.
  const std::string padded = std::string(40, ' ') + "KOI8-R" + std::string(40, '\t');
  EXPECT_EQ(scripttext::encoding_from_label(padded), TextEncoding::koi8_r);
}

// Near misses of real labels: a code page one past the last, a number cut short, with a digit
// added or with a leading zero, and a space inside the name, which is not trimmed. The last entry
// repeats a valid name four times, 48 characters, and must be refused as a whole and not matched
// by its beginning.
TEST(EncodingNames, UnknownLabelsFindNothing) {
  for (const std::string_view label :
       {"", " ", "windows-1259", "cp125", "windows-12510", "cp01251", "utf-7", "iso-8859-3", "koi8-t",
        "utf 8", "x-mac-cyrillic", "windows-1251windows-1251windows-1251windows-1251"}) {
    EXPECT_EQ(scripttext::encoding_from_label(label), std::nullopt) << label;
  }
}

TEST(EncodingNames, SingleByteEncodingsAreTheCodePages) {
  for (const TextEncoding encoding : scripttext::all_encodings()) {
    // An encoding that is missing from this list is expected to be single-byte, so a new Unicode
    // or multi-byte encoding has to be added here.
    constexpr TextEncoding kOthers[] = {TextEncoding::utf8,    TextEncoding::utf16le, TextEncoding::utf16be,
                                        TextEncoding::gb18030, TextEncoding::big5,    TextEncoding::shift_jis,
                                        TextEncoding::euc_kr};
    const bool code_page = std::find(std::begin(kOthers), std::end(kOthers), encoding) == std::end(kOthers);
    EXPECT_EQ(scripttext::is_single_byte(encoding), code_page) << encoding;
  }
}

// One input and the exact result expected, either text or a fault with its byte offset.
struct Case {
  TextEncoding encoding;
  std::string in;
  Decoded out;
};

// Uses EXPECT, so one wrong case does not hide those after it. The input is printed with escapes,
// since raw bytes of a legacy page would be unreadable in a log.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.encoding, c.in), c.out) << c.encoding << ' ' << testing::PrintToString(c.in);
  }
}

TEST(SingleByteDecoding, DecodesLettersOfEachPage) {
  // The literal for Straße is split because a hex escape takes in every hex digit that follows,
  // and the e would join \xDF. Windows-1258 yields ê and a separate U+0300, so decoding must not
  // compose them. Byte 0xA4 is ¤ in ISO-8859-1 but € in ISO-8859-15, which tells the two tables
  // apart. In the last case the length is given so that the zero byte stays in the input and comes
  // out as a character.
  expect_cases({
      {TextEncoding::windows_1250, "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9", text(u"Zażółć gęślą")},
      {TextEncoding::windows_1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \xB8\xA8", text(u"Привет ёЁ")},
      {TextEncoding::windows_1252,
       "\xA9 Stra\xDF"
       "e \x80\x97",
       text(u"© Straße €—")},
      {TextEncoding::windows_1253, "\xE1\xE2\xE3", text(u"αβγ")},
      {TextEncoding::windows_1254, "Vard\xFDr \xDE\xF0", text(u"Vardır Şğ")},
      {TextEncoding::windows_1255, "\xF9\xEC\xE5\xED", text(u"שלום")},
      {TextEncoding::windows_1256, "\xD3\xE1\xC7\xE3", text(u"سلام")},
      {TextEncoding::windows_1257, "\xC0\xE0\xD0\xF0", text(u"ĄąŠš")},
      {TextEncoding::windows_1258, "Vi\xEA\xCCt", text(u"Viê\u0300t")},
      {TextEncoding::koi8_r, "\xF0\xD2\xC9\xD7\xC5\xD4", text(u"Привет")},
      {TextEncoding::koi8_u, "\xA4\xA6\xA7\xAD", text(u"єіїґ")},
      {TextEncoding::ibm866, "\x8F\xE0\xA8\xA2\xA5\xE2", text(u"Привет")},
      {TextEncoding::windows_874, "\xCA\xC7\xD1\xCA\xB4\xD5", text(u"สวัสดี")},
      {TextEncoding::iso_8859_1, "caf\xE9 \xA4", text(u"café ¤")},
      {TextEncoding::iso_8859_2, "\xBF\xF3\xB3\xE6", text(u"żółć")},
      {TextEncoding::iso_8859_5, "\xB0\xD0", text(u"Аа")},
      {TextEncoding::iso_8859_7, "\xE1\xE2\xE3", text(u"αβγ")},
      {TextEncoding::iso_8859_9, "\xDE\xF0", text(u"Şğ")},
      {TextEncoding::iso_8859_15, "\xA4\xBD", text(u"€œ")},
      {TextEncoding::windows_1251, std::string("a\0b", 3), text(std::u16string(u"a\0b", 3))},
  });
}

// Offsets count input bytes from 0, not decoded units or lines: in abc, CR LF, 0xCF, 0x98 the bad
// byte is at 3 + 2 + 1 = 6. With two undefined bytes in a row the first is reported, and the text
// before a fault is not part of the result.
TEST(SingleByteDecoding, AnUndefinedByteIsAFaultAtItsOffset) {
  expect_cases({
      {TextEncoding::windows_1251, "\x98", fault(DecodeFault::undefined_byte, 0)},
      {TextEncoding::windows_1251, "abc\r\n\xCF\x98", fault(DecodeFault::undefined_byte, 6)},
      {TextEncoding::windows_1252, "caf\xE9 \x81", fault(DecodeFault::undefined_byte, 5)},
      {TextEncoding::windows_1252, "\x8D\x81", fault(DecodeFault::undefined_byte, 0)},
      {TextEncoding::windows_1250, "ok\x83", fault(DecodeFault::undefined_byte, 2)},
      {TextEncoding::windows_1253, "\xAA", fault(DecodeFault::undefined_byte, 0)},
      {TextEncoding::windows_1255, "\xF9\xCA", fault(DecodeFault::undefined_byte, 1)},
      {TextEncoding::windows_874, "\xCA\xDB", fault(DecodeFault::undefined_byte, 1)},
      // The ISO pages refuse C1 controls: such a byte means a Windows page.
      {TextEncoding::iso_8859_1, "caf\xE9 \x80", fault(DecodeFault::undefined_byte, 5)},
      {TextEncoding::iso_8859_5, "\xB0\x9F", fault(DecodeFault::undefined_byte, 1)},
      {TextEncoding::iso_8859_15, "\x85", fault(DecodeFault::undefined_byte, 0)},
  });
}

TEST(LineBreaks, EveryBreakBecomesCrLfInEveryEncoding) {
  struct Breaks {
    std::string_view in;
    std::u16string_view out;
  };
  // CR LF is one break, and a CR or LF outside such a pair is a break of its own. So CR CR LF LF
  // is three breaks: a lone CR, a pair and a lone LF, while LF CR is two.
  const Breaks breaks[] = {
      {"a\nb", u"a\r\nb"},           {"a\rb", u"a\r\nb"}, {"a\r\nb", u"a\r\nb"}, {"a\n\rb", u"a\r\n\r\nb"},
      {"\r\r\n\n", u"\r\n\r\n\r\n"}, {"\n", u"\r\n"},     {"\r", u"\r\n"},       {"", u""},
  };
  for (const TextEncoding encoding : scripttext::all_encodings()) {
    for (const Breaks& b : breaks) {
      std::string in(b.in);
      // The inputs are ASCII, which the other encodings store as the same single bytes; for UTF-16
      // each character has to be widened to two.
      if (encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be) {
        std::string wide;
        for (const char c : b.in) {
          // The zero byte follows the character in little-endian and precedes it in big-endian, so
          // LF becomes 0A 00 or 00 0A. The braces matter: they make a string of these two
          // characters, whereas parentheses would take the first argument as a count.
          wide += encoding == TextEncoding::utf16le ? std::string{c, '\0'} : std::string{'\0', c};
        }
        in = wide;
      }
      EXPECT_EQ(decode(encoding, in), text(b.out)) << encoding << ' ' << testing::PrintToString(b.in);
    }
  }
}

// The offset is that of the first byte of the faulty sequence, so a lead byte cut off after ab is
// placed at 2. A fault counts as truncated also when a lead byte is followed by something other
// than a continuation byte, as 0xCF is by 0xF0 here, and not just at the end of the input. A stray
// continuation byte, an overlong form, an encoded surrogate and 0xFF are invalid sequences.
TEST(Utf8Decoding, FaultsKeepTheirOffsetAndBecomeSequenceFaults) {
  expect_cases({
      {TextEncoding::utf8, "\xD0\x9F\xD1\x80\n", text(u"Пр\r\n")},
      {TextEncoding::utf8, "ab\xD0", fault(DecodeFault::truncated_sequence, 2)},
      {TextEncoding::utf8, "ab\x80", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::utf8, "a\xC0\xAF", fault(DecodeFault::invalid_sequence, 1)},
      {TextEncoding::utf8, "\xED\xA0\x80", fault(DecodeFault::invalid_sequence, 0)},
      {TextEncoding::utf8, "\xCF\xF0\xE8", fault(DecodeFault::truncated_sequence, 0)},
      {TextEncoding::utf8, "ab\xFF", fault(DecodeFault::invalid_sequence, 2)},
  });
}

// Offsets are in bytes and point at the start of the faulty unit or pair: after the letter a,
// which fills bytes 0 and 1, the fault is at 2. A high surrogate followed by half a unit is
// therefore placed at the surrogate, not at the odd byte.
TEST(Utf16Decoding, DecodesBothByteOrdersStrictly) {
  // Lengths are given because the zero bytes would otherwise end the literals. The bytes 3D D8 00
  // DE are the units D83D and DE00: 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600. In the last case a
  // lone low surrogate at 0 comes before the odd byte at 2, and the earlier fault is the one
  // reported.
  expect_cases({
      {TextEncoding::utf16le, std::string("a\0\x1F\x04", 4), text(u"aП")},
      {TextEncoding::utf16be, std::string("\0a\x04\x1F", 4), text(u"aП")},
      {TextEncoding::utf16le, std::string("\x3D\xD8\x00\xDE", 4), text(u"\U0001F600")},
      {TextEncoding::utf16be, std::string("\xD8\x3D\xDE\x00", 4), text(u"\U0001F600")},
      {TextEncoding::utf16le, std::string("\xFF\xFE", 2), text(u"\uFEFF")},  // a second mark is text
      // an odd length
      {TextEncoding::utf16le, std::string("a\0b", 3), fault(DecodeFault::truncated_sequence, 2)},
      {TextEncoding::utf16be, std::string("\0", 1), fault(DecodeFault::truncated_sequence, 0)},
      // a high surrogate at the end, cut short
      {TextEncoding::utf16le, std::string("a\0\x3D\xD8", 4), fault(DecodeFault::truncated_sequence, 2)},
      {TextEncoding::utf16le, std::string("a\0\x3D\xD8\x00", 5), fault(DecodeFault::truncated_sequence, 2)},
      // unpaired surrogates
      {TextEncoding::utf16le, std::string("a\0\x00\xDEz\0", 6), fault(DecodeFault::unpaired_surrogate, 2)},
      {TextEncoding::utf16le, std::string("\x3D\xD8z\0", 4), fault(DecodeFault::unpaired_surrogate, 0)},
      {TextEncoding::utf16be, std::string("\xD8\x3D\xD8\x3D\xDE\x00", 6),
       fault(DecodeFault::unpaired_surrogate, 0)},
      {TextEncoding::utf16le, std::string("\x00\xDE\x00", 3), fault(DecodeFault::unpaired_surrogate, 0)},
  });
}

// A lead byte with nothing after it is truncated; one followed by a byte that cannot complete it
// is invalid. Big5 shows both: three bytes A4 end in a truncated sequence at 2, and with a space
// after them the same place becomes invalid. Either way the offset is that of the lead byte.
TEST(MultiByteDecoding, DecodesTextAndPlacesFaults) {
  // A line break after a lead byte must not be swallowed as its second byte, hence the cases with
  // LF or CR LF there. A well-formed pair that has no character, such as 85 80 in Shift_JIS, is
  // invalid too. In Shift_JIS 0xB1 is a whole character by itself, so the next byte starts a new
  // one.
  expect_cases({
      {TextEncoding::gb18030, "// \xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\n", text(u"// 中文注释\r\n")},
      {TextEncoding::gb18030, "ab\x81\x7F", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::gb18030, "\xD6\xD0\x81\n", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::gb18030, "ab\xD6", fault(DecodeFault::truncated_sequence, 2)},
      {TextEncoding::big5, "\xA4\xA4\xA4\xE5\r\n", text(u"中文\r\n")},
      {TextEncoding::big5, "\xA4\xA4\xA4 ", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::big5, "\xA4\xA4\xA4", fault(DecodeFault::truncated_sequence, 2)},
      {TextEncoding::shift_jis, "\x93\xFA\x96\x7B\x8C\xEA\r", text(u"日本語\r\n")},
      {TextEncoding::shift_jis, "x\xB1", text(u"xｱ")},
      // as code page 932 has them, not as IBM's tables
      {TextEncoding::shift_jis, "\x1A\x1C\x7F\x80\xB1\x1A", text(u"\u001A\u001C\u007F\u0080ｱ\u001A")},
      {TextEncoding::shift_jis, "\x81\x80", text(u"÷")},
      {TextEncoding::shift_jis, "\x85\x80", fault(DecodeFault::invalid_sequence, 0)},
      {TextEncoding::shift_jis, "ab\x93\n", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::shift_jis, "\x93\xFA\x93", fault(DecodeFault::truncated_sequence, 2)},
      {TextEncoding::euc_kr, "\xC7\xD1\xB1\xB9\xBE\xEE", text(u"한국어")},
      {TextEncoding::euc_kr, "a\xA2\xE8", fault(DecodeFault::invalid_sequence, 1)},
      {TextEncoding::big5, "\xA3\xE1\xF9\xFE", text(u"€▓")},
      {TextEncoding::big5, "a\xA4\r\n", fault(DecodeFault::invalid_sequence, 1)},
      {TextEncoding::shift_jis, "ab\xA0", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::shift_jis, "x\xFD", fault(DecodeFault::invalid_sequence, 1)},
      {TextEncoding::shift_jis, "\x93\xFA\x85\x40", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::gb18030, "\xD6\xD0\xFF", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::euc_kr, "\xC7\xD1\xB1 ", fault(DecodeFault::invalid_sequence, 2)},
      {TextEncoding::euc_kr, "\xC7\xD1\xB1", fault(DecodeFault::truncated_sequence, 2)},
  });
}

// Wine's converter has no gb18030, only its two-byte part (GBK); Windows has both.
TEST(MultiByteDecoding, Gb18030FourByteSequences) {
  // The four bytes count through a mixed-radix range: (0x94 - 0x90) * 12600 + 9 * 1260 + (0xFC -
  // 0x81) * 10 + 6 = 62976, which is 0xF600, and adding 0x10000 gives U+1F600.
  const std::string_view four_bytes = "\x94\x39\xFC\x36";
#ifdef _WIN32
  // Skips on this exact result and no other, so a different fault or wrong text still reaches the
  // cases below and fails them.
  if (decode(TextEncoding::gb18030, four_bytes) == fault(DecodeFault::invalid_sequence, 0)) {
    GTEST_SKIP() << "this system decodes only the two-byte part of gb18030";
  }
#endif
  // A sequence cut after two or after three of its four bytes is truncated, with the offset still
  // at its first byte. The second case has a space and a two-byte character after the four-byte
  // one, so a sequence of the wrong length would spoil what follows.
  expect_cases({
      {TextEncoding::gb18030, std::string(four_bytes), text(u"\U0001F600")},
      {TextEncoding::gb18030, "\x81\x30\x81\x30 \xD6\xD0", text(u"\u0080 中")},
      {TextEncoding::gb18030, "ab\x94\x39", fault(DecodeFault::truncated_sequence, 2)},
      {TextEncoding::gb18030, "ab\x94\x39\xFC", fault(DecodeFault::truncated_sequence, 2)},
  });
}

TEST(FaultPosition, CountsLinesAndCharactersOfTheDecodedPrefix) {
  struct Where {
    TextEncoding encoding;
    std::string in;
    // In bytes of the undecoded input, as a fault reports it.
    std::size_t offset;
    TextPosition position;
  };
  const std::vector<Where> cases = {
      {TextEncoding::windows_1251, "\xCF\xF0\r\n\xE8\xE2\x98", 6, {2, 3}},
      {TextEncoding::windows_1251, "a\rb\nc\n\rd\x98", 8, {5, 2}},
      {TextEncoding::utf8, "\xD0\x9F\xD1\x80\n\xFF", 5, {2, 1}},
      {TextEncoding::utf16le, std::string("a\0\n\0\x3D\xD8\x00\xDEx\0\x00\xDE", 12), 10, {2, 3}},
      {TextEncoding::gb18030, "\xD6\xD0\n\xCE\xC4\x81\x7F", 5, {2, 2}},
      {TextEncoding::shift_jis, "\x93\xFA\r\x96\x7B", 3, {2, 1}},
      {TextEncoding::windows_1252, "abc", 0, {1, 1}},
  };
  for (const Where& w : cases) {
    EXPECT_EQ(scripttext::locate_position(w.encoding, w.in, w.offset), w.position)
        << w.encoding << ' ' << testing::PrintToString(w.in);
  }
}

}  // namespace
