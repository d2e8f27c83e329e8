// Text shown even where it is damaged: each well-formed character as it is,
// each byte that starts none on its own.

#include <gtest/gtest.h>

#include <string>

#include "scripttext/codec/utf8.h"
#include "scripttext/files/file_names.h"

namespace {

using namespace scripttext;

struct Lenient {
  std::string utf8;
  std::u16string utf16;
};

TEST(Lenient, EachBadByteIsOneReplacementAndTheRestReadsOn) {
  const Lenient cases[] = {
      {"", u""},
      {"plain\r\n", u"plain\r\n"},  // line breaks stay as they are
      {"\xD0\x9F\xD1\x80\xD0\xB8", u"При"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\x80z", u"a\uFFFDz"},                            // stray continuation
      {"\xD0", u"\uFFFD"},                                // cut at the end
      {"\xE2\x82z", u"\uFFFD\uFFFDz"},                    // cut before an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xFF\xD0\x9F", u"\uFFFDП"},
  };
  for (const Lenient& c : cases) EXPECT_EQ(utf16_from_utf8_replacing(c.utf8), c.utf16) << c.utf8;
}

TEST(Lenient, FirstCodePointGivesValueAndLengthOrNone) {
  EXPECT_EQ(first_code_point("").length, 0u);
  EXPECT_EQ(first_code_point("\x80").length, 0u);
  const CodePoint euro = first_code_point("\xE2\x82\xAC!");
  EXPECT_EQ(euro.value, U'€');
  EXPECT_EQ(euro.length, 3u);
  EXPECT_EQ(first_code_point(std::string_view("\0x", 2)).length, 1u);
}

}  // namespace
