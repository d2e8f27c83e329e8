// Tables of hand-picked inputs: well-formed text, each kind of fault in
// several places, line breaks, and encoding. Each runs on every codec path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/codec_test_support.h"

namespace {

using codec_test::decode_ours;
using codec_test::encode_ours;
using codec_test::normalize_ours;
using codec_test::Outcome;
using scripttext::TextPosition;
using scripttext::Utf8Fault;

class Utf8Cases : public codec_test::EachCodecPath {};
INSTANTIATE_TEST_SUITE_P(Paths, Utf8Cases, testing::ValuesIn(codec_test::available_paths()),
                         codec_test::path_name);

// Long enough that the interesting bytes land past the first SIMD block.
const std::string code_line = "public plugin_init() { new Float:speed = 250.0; ";

// Each row runs once per codec path and goes through decoding, normalising and validation.
TEST_P(Utf8Cases, DecodesWellFormedText) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // The multi-byte rows sit on the limits of each sequence length: U+0080 and U+07FF for two
  // bytes, U+0800 and U+FFFF for three, U+10000 and U+10FFFF for four. The row with a NUL gives
  // its length, because a string built from the bare literal would stop there. No row holds a line
  // break, so normalising has to return the input itself.
  const std::vector<Case> cases = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"Привет, мир", u"Привет, мир"},
      {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", u"\u0800\uD7FF\uE000\uFFFF"},
      {"\xEF\xBB\xBFx", u"\uFEFFx"},  // a signature inside the text is just a character
      {"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0001F600\U0010FFFF"},
      {code_line + "// Проверка €😀", u"public plugin_init() { new Float:speed = 250.0; // Проверка €😀"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_ours(c.in), (Outcome<std::u16string>{Utf8Fault::none, 0, c.out}));
    EXPECT_EQ(normalize_ours(c.in), (Outcome<std::string>{Utf8Fault::none, 0, c.in}));
    // On success validate_utf8 counts the whole input, while an Outcome carries offset 0.
    EXPECT_EQ(scripttext::validate_utf8(c.in), (scripttext::ConversionResult{Utf8Fault::none, c.in.size()}));
  }
}

// `fault` has to be reported at the first byte of `bytes`, even when a later byte is the wrong
// one: E2 82 C0 fails at E2, not at C0.
struct BadSequence {
  std::string bytes;
  Utf8Fault fault;
};

// Which byte decides differs by row. A lead such as C0, F5 or FF is wrong by itself; E0, ED, F0
// and F4 narrow the range of the second byte; a sequence whose next byte is missing or no
// continuation is truncated.
const std::vector<BadSequence> bad_sequences = {
    {"\x80", Utf8Fault::stray_continuation},
    {"\xBF\xBF", Utf8Fault::stray_continuation},
    {"\xD0", Utf8Fault::truncated_sequence},
    {"\xE2\x82", Utf8Fault::truncated_sequence},
    {"\xF0\x9F\x98", Utf8Fault::truncated_sequence},
    {"\xE2\x82\xC0", Utf8Fault::truncated_sequence},
    {"\xC0\xAF", Utf8Fault::overlong_form},
    {"\xC1\xBF", Utf8Fault::overlong_form},
    {"\xE0\x80\xAF", Utf8Fault::overlong_form},
    {"\xE0\x9F", Utf8Fault::overlong_form},  // known from the second byte, even when cut short
    {"\xF0\x8F\xBF\xBF", Utf8Fault::overlong_form},
    {"\xED\xA0\x80", Utf8Fault::encoded_surrogate},
    {"\xED\xBF\xBF", Utf8Fault::encoded_surrogate},
    {"\xF4\x90\x80\x80", Utf8Fault::above_max_code_point},
    {"\xF5\x80\x80\x80", Utf8Fault::above_max_code_point},
    {"\xF7", Utf8Fault::above_max_code_point},
    {"\xF8\x88\x80\x80\x80", Utf8Fault::invalid_byte},
    {"\xFE", Utf8Fault::invalid_byte},
    {"\xFF", Utf8Fault::invalid_byte},
};

// `before` has to be well-formed, or its own fault would be reported first. `after` must not start
// with a continuation byte, which could complete a truncated sequence such as D0.
struct Context {
  const char* name;
  std::string before;
  std::string after;
  TextPosition position;  // of the first byte after `before`
};

const std::vector<Context> contexts = {
    {"start", "", "tail", {1, 1}},
    {"middle", "Строка\r\nдва\nx: ", " end\r\n", {3, 4}},
    {"end", "abc\r" + code_line, "", {2, 49}},
    {"after a CR", code_line + "\r", "\n", {2, 1}},
};

TEST_P(Utf8Cases, ReportsTheFirstFaultWithItsPlace) {
  for (const Context& context : contexts) {
    for (const BadSequence& bad : bad_sequences) {
      const std::string in = context.before + bad.bytes + context.after;
      SCOPED_TRACE(testing::Message() << context.name << ": " << testing::PrintToString(in));
      const std::size_t offset = context.before.size();
      EXPECT_EQ(decode_ours(in), (Outcome<std::u16string>{bad.fault, offset, {}}));
      EXPECT_EQ(normalize_ours(in), (Outcome<std::string>{bad.fault, offset, {}}));
      EXPECT_EQ(scripttext::validate_utf8(in), (scripttext::ConversionResult{bad.fault, offset}));
      // After a CR, the bad bytes come before the LF, so that CR is a break of its own.
      EXPECT_EQ(scripttext::locate_position(in, offset), context.position);
    }
  }
}

TEST_P(Utf8Cases, OnlyTheFirstOfSeveralFaultsCounts) {
  const std::string in = code_line + "\xE0\x80\x80 \xFF \x80";
  EXPECT_EQ(decode_ours(in).offset, code_line.size());
  EXPECT_EQ(decode_ours(in).fault, Utf8Fault::overlong_form);
}

TEST_P(Utf8Cases, WritesEveryLineBreakAsCrLf) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string x(40, 'x');
  const std::vector<Case> cases = {
      {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"a\r\r\nb", "a\r\n\r\nb"},
      {"a\n\nb", "a\r\n\r\nb"},
      {"1\r\n2\n3\r4\n\r5\r\r6", "1\r\n2\r\n3\r\n4\r\n\r\n5\r\n\r\n6"},
      {"a\r\n", "a\r\n"},
      {"a\n", "a\r\n"},
      {"a\r", "a\r\n"},
      {"a", "a"},
      {"\r", "\r\n"},
      {"\n", "\r\n"},
      {"\n\r", "\r\n\r\n"},
      {x + "\n" + x + "\r" + x + "\r\n" + x, x + "\r\n" + x + "\r\n" + x + "\r\n" + x},
      {"Привет\nмир\r", "Привет\r\nмир\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // CR LF maps to itself and a lone CR or LF gains a byte, so the strings differ exactly when
    // the input holds a lone break.
    const bool changed = c.in != c.out;
    EXPECT_EQ(normalize_ours(c.in), (Outcome<std::string>{Utf8Fault::none, 0, c.out}));
    EXPECT_EQ(decode_ours(c.in), decode_ours(c.out));
    EXPECT_EQ(scripttext::has_lone_line_break(c.in), changed);
    EXPECT_EQ(scripttext::has_lone_line_break(decode_ours(c.in).text), false);

    scripttext::Utf8CrlfStreamNormalizer stream;
    // feed and finish both write from the start of `out`; its contents are not compared, only the
    // status and changed().
    std::string out(stream.max_output(c.in.size()), '\0');
    EXPECT_TRUE(stream.feed(c.in, out.data()).ok());
    EXPECT_TRUE(stream.finish(out.data()).ok());
    // Read after finish, since until the input ends nothing can tell whether the last CR of "a\r"
    // is lone.
    EXPECT_EQ(stream.changed(), changed);
  }
}

TEST_P(Utf8Cases, EncodesUnpairedSurrogatesAsReplacementCharacters) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {u"", ""},
      {u"abc\r\n", "abc\r\n"},
      {u"Сюда можно вставить код плагина\r\n",
       "\xD0\xA1\xD1\x8E\xD0\xB4\xD0\xB0 \xD0\xBC\xD0\xBE\xD0\xB6\xD0\xBD\xD0\xBE "
       "\xD0\xB2\xD1\x81\xD1\x82\xD0\xB0\xD0\xB2\xD0\xB8\xD1\x82\xD1\x8C "
       "\xD0\xBA\xD0\xBE\xD0\xB4 \xD0\xBF\xD0\xBB\xD0\xB0\xD0\xB3\xD0\xB8\xD0\xBD\xD0\xB0\r\n"},
      {u"\u0080\u07FF\u0800\uFFFF", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {u"a\xD83D", "a" + replacement},
      {u"\xD83Dx", replacement + "x"},
      {u"\xDE00", replacement},
      {u"\xDE00\xD83D", replacement + replacement},
      {u"\xD83D\xD83D\xDE00", replacement + "\xF0\x9F\x98\x80"},
      {u"\xD83D\u0416", replacement + "\xD0\x96"},
      {std::u16string(40, u'x') + u"\xDC00" + std::u16string(40, u'y') + u"Ж",
       std::string(40, 'x') + replacement + std::string(40, 'y') + "\xD0\x96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.out));
    EXPECT_EQ(encode_ours(c.in), c.out);
  }
}

TEST(TextPosition, CountsCharactersAndEveryKindOfLineBreak) {
  struct Case {
    std::string text;
    TextPosition end;
  };
  // `end` is the place just after the last character, so an empty text ends at 1, 1. A character
  // counts once however many bytes it takes: the four-byte emoji and the x lead to column 3.
  const std::vector<Case> cases = {
      {"", {1, 1}},         {"abc", {1, 4}},  {"Жук", {1, 4}},   {"😀x", {1, 3}},
      {"a\r\nb", {2, 2}},   {"a\rb", {2, 2}}, {"a\nb", {2, 2}},  {"a\n\rb", {3, 2}},
      {"a\r\r\nb", {3, 2}}, {"a\r", {2, 1}},  {"a\r\n", {2, 1}}, {"\n\n\n", {4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(scripttext::locate_position(c.text, c.text.size()), c.end);
    // Fed a byte at a time, even through a CR LF or a sequence, it counts the same.
    scripttext::TextPositionCounter counter;
    // CR LF arrives here in two calls, so the counter has to remember the CR to avoid counting a
    // second line.
    for (char byte : c.text) counter.feed(std::string_view(&byte, 1));
    EXPECT_EQ(counter.position(), c.end);
  }
}

TEST(Utf8Fault, HasAReadableName) {
  EXPECT_EQ(scripttext::to_string(Utf8Fault::encoded_surrogate), "encoded surrogate");
  EXPECT_EQ(scripttext::to_string(Utf8Fault::above_max_code_point), "code point above U+10FFFF");
}

}  // namespace
