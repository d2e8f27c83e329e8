// Text dense in three- and four-byte characters, with a character, a line
// break or a fault put at every offset of a long prefix, so that each lands
// on every block and window edge of every path; the stream normaliser cut at
// every place; and UTF-16 dense in wide units and surrogates, paired or not.

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>

#include "tests/core/codec_test_support.h"

namespace {

using codec_test::decode_ours;
using codec_test::encode_ours;
using codec_test::normalize_ours;
using codec_test::Outcome;
using scripttext::Utf8Fault;

// Chinese, Japanese, Korean, emoji and a few ASCII bytes and line breaks.
std::string dense_text(std::uint32_t seed, std::size_t min_bytes) {
  std::mt19937 random(seed);
  std::u32string text;
  std::size_t bytes = 0;
  while (bytes < min_bytes) {
    char32_t c = 0;
    switch (random() % 10) {
      case 0:
        c = 0x20 + random() % 0x5F;
        break;
      case 1:
        c = random() % 2 ? U'\n' : U'\r';
        break;
      case 2:
        c = 0x410 + random() % 0x40;
        break;
      case 3:
      case 4:
        c = 0x1F300 + random() % 0x300;
        break;
      case 5:
        c = 0x10000 + random() % 0x100000;
        break;
      case 6:
        c = 0x800 + random() % 0xD000;  // below the surrogates
        break;
      default:
        c = 0x4E00 + random() % 0x5000;
    }
    text += c;
    bytes += reference::to_utf8(std::u32string(1, c)).size();
  }
  return reference::to_utf8(text);
}

// What goes at each offset: characters at the edges of their lengths' ranges,
// line breaks beside wide characters, and each kind of fault.
constexpr std::string_view kProbes[] = {
    "\xE0\xA0\x80",          // U+0800
    "\xEF\xBF\xBF",          // U+FFFF
    "\xED\x9F\xBF",          // U+D7FF, just below the surrogates
    "\xEE\x80\x80",          // U+E000, just above them
    "\xF0\x90\x80\x80",      // U+10000
    "\xF4\x8F\xBF\xBF",      // U+10FFFF
    "\xF0\x9F\x98\x80\r",    // an emoji, then a lone CR
    "\n\xE4\xB8\xAD",        // a lone LF, then a Chinese character
    "\r\n\xF0\x9F\x98\x80",  // CR LF, then an emoji
    "\xE4\xB8\xAD\r\n",
    "\xE0\x9F\xBF",      // overlong
    "\xF0\x8F\xBF\xBF",  // overlong
    "\xC1\xBF",          // overlong
    "\xED\xA0\x80",      // encoded surrogate
    "\xF4\x90\x80\x80",  // above U+10FFFF
    "\xF5\x80\x80\x80",
    "\xFF",
    "\xE4\xB8",  // truncated
    "\xF0\x9F\x98",
    "\xE4\xB8\x41",
    "\xF0\x9F\x0A\x80",
    "\x80",  // stray continuation
    "\xE4\xB8\xAD\xAD",
    "\xF0\x9F\x98\x80\x80",
};

// The dense text cut at the first character boundary at or after `offset`.
std::string dense_prefix(const std::string& text, std::size_t offset) {
  while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0u) == 0x80u) ++offset;
  return text.substr(0, offset);
}

void expect_agrees_with_reference(const std::string& in) {
  const Outcome<std::u16string> decoded = decode_ours(in);
  ASSERT_EQ(decoded, codec_test::decode_reference(in)) << testing::PrintToString(in);
  const Outcome<std::string> normalized = normalize_ours(in);
  ASSERT_EQ(normalized, codec_test::normalize_reference(in)) << testing::PrintToString(in);
  const scripttext::ConversionResult validated = scripttext::validate_utf8(in);
  ASSERT_EQ(validated.fault, decoded.fault) << testing::PrintToString(in);
  ASSERT_EQ(validated.count, decoded.fault == Utf8Fault::none ? in.size() : decoded.offset);
  if (decoded.fault == Utf8Fault::none) {
    ASSERT_EQ(encode_ours(decoded.text), normalized.text) << testing::PrintToString(in);
  }
}

class Utf8WideText : public codec_test::EachCodecPath {};
INSTANTIATE_TEST_SUITE_P(Paths, Utf8WideText, testing::ValuesIn(codec_test::available_paths()),
                         codec_test::path_name);

TEST_P(Utf8WideText, EveryProbeAtEveryOffsetAgreesWithTheReference) {
  const std::string head = dense_text(1, 200);
  const std::string long_tail = dense_text(2, 300);
  // A short tail ends the windows' last block at every distance from the probe.
  const std::string short_tail = dense_prefix(long_tail, 40);
  for (const std::string_view probe : kProbes) {
    for (const std::string& tail : {long_tail, short_tail}) {
      for (std::size_t offset = 0; offset <= 160; ++offset) {
        expect_agrees_with_reference(dense_prefix(head, offset) + std::string(probe) + tail);
        // The same after an ASCII run, which moves the block edges by a byte at a time.
        expect_agrees_with_reference(std::string(offset, 'a') + std::string(probe) + tail);
      }
    }
  }
}

// A run of ASCII is checked only for the character just before it: one cut
// there, or whole, at every offset, and so at every step's end.
TEST_P(Utf8WideText, ACharacterBeforeALongAsciiRunAgreesWithTheReference) {
  constexpr std::string_view kEnds[] = {"\xC3",     "\xE4",         "\xE4\xB8",     "\xF0",
                                        "\xF0\x9F", "\xF4\x8F\xBF", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  const std::string head = dense_text(3, 200);
  const std::string ascii(200, 'a');
  for (const std::string_view end : kEnds) {
    for (std::size_t offset = 0; offset <= 160; ++offset) {
      expect_agrees_with_reference(dense_prefix(head, offset) + std::string(end) + ascii);
      expect_agrees_with_reference(std::string(offset, 'a') + std::string(end) + ascii);
    }
  }
}

// A window starts where the first byte that is not plain ASCII stands; a
// line break then falls at every offset of the run of ASCII after it, and so
// at each window's and block's end.
TEST_P(Utf8WideText, LineBreaksAtEveryOffsetAfterAWindowStartsAgreeWithTheReference) {
  constexpr std::string_view kStarts[] = {"\n", "\r", "\xD0\x96", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  // A CR LF before a wide character ends a run of ASCII blocks at every
  // offset, the CR last in one block and its LF first in the next.
  constexpr std::string_view kBreaks[] = {"\r\n", "\r", "\n", "\n\r", "\r\xE4\xB8\xAD", "\r\n\xE4\xB8\xAD"};
  for (const std::string_view start : kStarts) {
    for (const std::string_view line_break : kBreaks) {
      for (std::size_t offset = 0; offset <= 140; ++offset) {
        expect_agrees_with_reference(std::string(start) + std::string(offset, 'a') + std::string(line_break) +
                                     std::string(200, 'b'));
      }
    }
  }
}

// Runs of ASCII go in steps of 64 bytes, which put each CR with stores of
// their own: breaks close together, a CR LF and a lone CR at every offset,
// and so across every step's and block's edge.
TEST_P(Utf8WideText, BreaksCloseTogetherInLongAsciiRunsAgreeWithTheReference) {
  constexpr std::string_view kStarts[] = {"", "\n", "\xD0\x96"};
  constexpr std::string_view kPatterns[] = {
      "\n\n",   "\n\n\n",     "\na\nbc\n", "}\n\t}\n\n", "\r\n\r\n",
      "\n\r\n", "\n\n\r\n\n", "\r\r\n",    "x\ry\n",     "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"};
  for (const std::string_view start : kStarts) {
    for (const std::string_view pattern : kPatterns) {
      for (std::size_t offset = 0; offset <= 140; ++offset) {
        expect_agrees_with_reference(std::string(start) + std::string(offset, 'a') + std::string(pattern) +
                                     std::string(150, 'b') + std::string(pattern) + std::string(70, 'c'));
      }
    }
  }
}

// Text without four-byte characters, which the 128-bit paths decode in
// blocks of their own: Russian words and spaces (plain SSE2 too); Chinese
// and Korean between Russian and ASCII words, so that blocks mix
// characters of one, two and three bytes; and three-byte characters alone. A break, a character or a fault
// at every offset, and so at each block's edge and inside a character that
// one cuts.
TEST_P(Utf8WideText, ProbesInTextWithoutPairsAtEveryOffsetAgreeWithTheReference) {
  constexpr std::string_view kProbes2[] = {"\n",   "\r",       "\r\n",         "\n\n\n",
                                           "\xD0", "\xC1\xBF", "\xE4\xB8\xAD", "\x80"};
  constexpr std::string_view kPhrases[] = {
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, ",
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ab "
      "\xD0\x9C\xD0\xB8\xD1\x80\xEF\xBC\x8C\xE3\x81\x82\xE3\x82\xA2\n",
      // nothing but three-byte characters, U+0800 and U+FFFF among them
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xEF\xBC\x8C\xE3\x81\xAE\xE3\x83\x86"
      "\xE0\xA0\x80\xEF\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\xE3\x80\x82"};
  for (const std::string_view phrase : kPhrases) {
    std::string words;
    while (words.size() < 300) words += phrase;
    for (const auto& probes :
         {std::span<const std::string_view>(kProbes2), std::span<const std::string_view>(kProbes)}) {
      for (const std::string_view probe : probes) {
        for (std::size_t offset = 0; offset <= 120; ++offset) {
          expect_agrees_with_reference(dense_prefix(words, offset) + std::string(probe) + words);
        }
      }
    }
  }
}

// CJK prose: three-byte characters with nothing but line breaks between
// them, so that whole blocks hold no ASCII but their breaks. Breaks alone,
// in twos and more and of every kind, after characters of each length, and
// faults, at every offset: in every lane of a block and across its edges.
TEST_P(Utf8WideText, ProbesInCjkProseAtEveryOffsetAgreeWithTheReference) {
  constexpr std::string_view kProseProbes[] = {
      "\n",   "\n\n", "\n\n\n",     "\n\n\n\n\n",         "\r",         "\r\n", "\n\r",
      "\r\r", "a\n",  "\xD0\x96\n", "\xF0\x9F\x98\x80\n", "\xE4\xB8\n", "\x80", "\xED\xA0\x80"};
  std::string prose;
  while (prose.size() < 300)
    prose += "\xE7\x8E\xA9\xE5\xAE\xB6\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xEF\xBC\x8C\xE3\x80\x82";
  for (const std::string_view probe : kProseProbes) {
    for (std::size_t offset = 0; offset <= 120; ++offset) {
      std::string in = dense_prefix(prose, offset).append(probe).append(prose);
      expect_agrees_with_reference(in);
      expect_agrees_with_reference(in.append("\n").append(prose));
    }
  }
}

TEST_P(Utf8WideText, TextCutAtEveryLengthAgreesWithTheReference) {
  const std::string text = dense_text(3, 400);
  for (std::size_t length = 0; length <= text.size(); ++length) {
    expect_agrees_with_reference(text.substr(0, length));
  }
}

TEST_P(Utf8WideText, RandomDenseTextsAgreeWithTheReference) {
  std::mt19937 random(4);
  for (int round = 0; round < 2000; ++round) {
    std::string in = dense_text(random(), random() % 600);
    if (random() % 2 == 0 && !in.empty()) in[random() % in.size()] = static_cast<char>(random());
    expect_agrees_with_reference(in);
  }
}

// Feeds `in` as two pieces cut at `cut` and gives what the stream gave.
Outcome<std::string> normalize_in_two(std::string_view in, std::size_t cut, bool& changed) {
  scripttext::Utf8CrlfStreamNormalizer stream;
  std::string out;
  for (const std::string_view piece : {in.substr(0, cut), in.substr(cut)}) {
    std::string buffer(stream.max_output(piece.size()), '\0');
    const scripttext::ConversionResult result = stream.feed(piece, buffer.data());
    if (!result.ok()) return {result.fault, result.count, {}};
    out.append(buffer.data(), result.count);
  }
  std::string buffer(8, '\0');
  const scripttext::ConversionResult result = stream.finish(buffer.data());
  if (!result.ok()) return {result.fault, result.count, {}};
  changed = stream.changed();
  return {Utf8Fault::none, 0, out + buffer.substr(0, result.count)};
}

TEST_P(Utf8WideText, AStreamCutAnywhereGivesTheWholeBufferResult) {
  const std::string text = dense_text(5, 300);
  for (const std::string_view probe :
       {std::string_view{}, kProbes[6], kProbes[10], kProbes[17], kProbes[21]}) {
    const std::string in = dense_prefix(text, 150) + std::string(probe) + text.substr(150);
    const Outcome<std::string> whole = normalize_ours(in);
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      bool changed = false;
      ASSERT_EQ(normalize_in_two(in, cut, changed), whole) << "cut at " << cut;
      if (whole.fault == Utf8Fault::none) {
        ASSERT_EQ(changed, scripttext::has_lone_line_break(in));
      }
    }
  }
}

// Wide units of every kind, and surrogates paired, lone or reversed, with the
// probe moved through every offset.
// Code fed as a stream in two pieces cut at every place: a piece ends inside
// a step of ASCII, and between a CR that ends one and its LF, at each
// offset of the steps.
TEST_P(Utf8WideText, CodeCutAnywhereAsAStreamGivesTheWholeBufferResult) {
  std::string in = "\xD0\x96";
  while (in.size() < 500) in += "\tif (x) {\r\n\t\tcall(1);\n\t}\n\n\tend;\r\n";
  const Outcome<std::string> whole = normalize_ours(in);
  ASSERT_EQ(whole, codec_test::normalize_reference(in));
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    bool changed = false;
    ASSERT_EQ(normalize_in_two(in, cut, changed), whole) << "cut at " << cut;
    ASSERT_TRUE(changed);
  }
}

TEST_P(Utf8WideText, EncodingDenseUtf16AgreesWithTheReference) {
  std::mt19937 random(6);
  std::u16string base;
  for (int k = 0; k < 300; ++k) {
    switch (random() % 6) {
      case 0:
        base += static_cast<char16_t>(random() % 0x80);
        break;
      case 1:
        base += static_cast<char16_t>(0x80 + random() % 0x780);
        break;
      case 2:
        base += static_cast<char16_t>(0xD800 + random() % 0x400);
        base += static_cast<char16_t>(0xDC00 + random() % 0x400);
        break;
      default:
        base += static_cast<char16_t>(0x800 + random() % 0xD000);
    }
  }
  const std::u16string probes[] = {u"\xD800", u"\xDFFF", u"\xDC00\xD800", u"\xDBFF\xDFFF",
                                   u"\xFFFF", u"\x0800", u"\x07FF\xE000", u"\xD83D"};
  for (const std::u16string& probe : probes) {
    for (std::size_t offset = 0; offset <= 100; ++offset) {
      const std::u16string in = base.substr(0, offset) + probe + base.substr(offset);
      ASSERT_EQ(encode_ours(in), reference::to_utf8(reference::from_utf16_replacing(in))) << "at " << offset;
      const std::u16string cut = in.substr(0, offset + probe.size());
      ASSERT_EQ(encode_ours(cut), reference::to_utf8(reference::from_utf16_replacing(cut)))
          << "at " << offset;
    }
  }
}

}  // namespace

// Runs of one kind of unit, entered after ASCII of every length below two
// steps (so that a window starts at every place), with a surrogate pair, a
// lone or reversed surrogate, or a run of ASCII long enough for a step of its
// own moved through every offset: a pair cut by a step's end, a fault in any
// lane and a change of kind at every step edge; one run opens with a pair,
// so that its probes also fall where the loops return to text without pairs.
TEST_P(Utf8WideText, EncodingRunsOfEachKindWithAProbeAtEveryOffsetAgreesWithTheReference) {
  const std::u16string fillers[] = {u"\x4E2D\x6587",
                                    u"\x0416\x0434",
                                    u"\xD83D\xDE00",
                                    u"a\x4E2D",
                                    u"\x0800\xFFFF",
                                    u"\x07FF\x0080",
                                    u"\xD83D\xDE00" + std::u16string(150, u'\x4E2D')};
  const std::u16string probes[] = {u"\xD83D\xDE00",
                                   u"\xDBFF\xDFFF",
                                   u"\xD800",
                                   u"\xDC00",
                                   u"\xDC00\xD800",
                                   u"\xD800\xD800\xDC00",
                                   std::u16string(40, u'x'),
                                   std::u16string(1, u'\0')};
  for (const std::u16string& filler : fillers) {
    std::u16string run;
    while (run.size() < 200) run += filler;
    for (std::size_t ascii = 0; ascii <= 64; ascii += 7) {
      const std::u16string start = std::u16string(ascii, u'.') + run;
      for (const std::u16string& probe : probes) {
        for (std::size_t offset = ascii; offset <= ascii + 170; ++offset) {
          const std::u16string in = start.substr(0, offset) + probe + start.substr(offset);
          ASSERT_EQ(encode_ours(in), reference::to_utf8(reference::from_utf16_replacing(in)))
              << testing::PrintToString(in) << " at " << offset;
        }
      }
    }
  }
}

// Emoji, then CJK long enough for the loops to leave the pairs behind,
// with a probe at every distance from the last pair: each lands where the
// loops change over, at every step edge.
TEST_P(Utf8WideText, EncodingCjkAfterEmojiWithAProbeAtEveryDistanceAgreesWithTheReference) {
  const std::u16string emoji = u"\xD83D\xDE00 \xD83C\xDF89";
  const std::u16string cjk(700, u'\x4E2D');
  const std::u16string probes[] = {u"\xD83D\xDE00", u"\xD800", u"\xDC00", std::u16string(40, u'x'),
                                   u"\x0416"};
  for (const std::u16string& probe : probes) {
    for (std::size_t distance = 0; distance <= 640; ++distance) {
      std::u16string in = emoji;
      in.append(cjk, 0, distance).append(probe).append(cjk, distance);
      ASSERT_EQ(encode_ours(in), reference::to_utf8(reference::from_utf16_replacing(in)))
          << "at " << distance;
    }
  }
}

// Four units of every mix of lengths, each at the edges of its length's range
// and where a two-byte unit equals its own last byte (below 0xC0), among CJK
// at every lane of a step and then among ASCII: a table that packs four
// units at once sees each of its indexes at each place.
TEST_P(Utf8WideText, EncodingEveryMixOfLengthsInFourUnitsAtEveryLaneAgreesWithTheReference) {
  const std::u16string by_length[] = {{u'\0', u'A', u'\x7F'},
                                      {u'\x80', u'\xBF', u'\xC0', u'\x7FF'},
                                      {u'\x800', u'\xD7FF', u'\xE000', u'\xFFFF'}};
  const std::u16string surroundings[] = {std::u16string(80, u'\x4E2D'), std::u16string(80, u'x')};
  for (unsigned mix = 0; mix < 81; ++mix) {
    for (unsigned pick = 0; pick < 4; ++pick) {
      std::u16string four;
      for (unsigned lane = 0, kinds = mix; lane < 4; ++lane, kinds /= 3) {
        const std::u16string& values = by_length[kinds % 3];
        four += values[(pick + lane) % values.size()];
      }
      for (const std::u16string& around : surroundings) {
        for (std::size_t offset = 0; offset < 32; ++offset) {
          std::u16string in = around.substr(0, offset);
          in.append(four).append(around);
          ASSERT_EQ(encode_ours(in), reference::to_utf8(reference::from_utf16_replacing(in)))
              << testing::PrintToString(four) << " at " << offset;
        }
      }
    }
  }
}
