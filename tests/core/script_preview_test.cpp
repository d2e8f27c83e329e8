// The preview of a script's non-ASCII lines that the encoding question shows.

#include "scripttext/script/script_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using scripttext::EncodingCandidate;
using scripttext::PreviewLine;
using scripttext::TextEncoding;

const EncodingCandidate kWindows1251{TextEncoding::windows_1251};
const EncodingCandidate kUtf8{TextEncoding::utf8};

// Lines keep their number in the whole script, ASCII lines included, and are joined by CR LF
// whatever breaks the script has, with none after the last.
TEST(ScriptPreview, ShowsOnlyTheLinesWithNonAsciiBytesByTheirNumber) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string shown;
  };
  const Case cases[] = {
      {"CR LF", "a\r\n\xCF\xF0\xE8\r\nb\r\n\xEC\xE8\xF0", u"2: При\r\n4: мир"},
      {"lone LF", "a\n\xCF\xF0\xE8\nb\n\xEC\xE8\xF0\n", u"2: При\r\n4: мир"},
      {"lone CR", "a\r\xCF\xF0\xE8\rb\r\xEC\xE8\xF0", u"2: При\r\n4: мир"},
      {"LF CR is two breaks", "a\n\r\xCF\xF0\xE8", u"3: При"},
      {"signature counts for nothing",
       "\xEF\xBB\xBF"
       "a\r\n\xCF",
       u"2: П"},
      {"indent left out", "\t \tx = \"\xCF\"", u"1: x = \"П\""},
      {"no such line", "plain ASCII\r\n", u""},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scripttext::preview_text(c.bytes, kWindows1251), c.shown) << c.name;
  }
}

TEST(ScriptPreview, ALineTheCandidateCannotReadIsSaidToBeSo) {
  // 0x98 is undefined in windows-1251, and "Привет" in it is not UTF-8.
  const std::string bytes = "// \xCF\xF0\xE8\xE2\xE5\xF2\r\nx = \"\x98\"\r\n// \xEC\xE8\xF0\r\n";
  EXPECT_EQ(scripttext::preview_text(bytes, kWindows1251),
            u"1: // Привет\r\n2: (не читается в этой кодировке)\r\n3: // мир");

  // In UTF-8, CF and EC must be followed by a continuation byte, which F0 and E8 are not, and 98
  // cannot begin a character. Each line fails by itself, yet all three stay in the list.
  const scripttext::Preview as_utf8 = scripttext::preview_lines(bytes, kUtf8);
  ASSERT_EQ(as_utf8.lines.size(), 3u);
  for (const PreviewLine& line : as_utf8.lines) EXPECT_FALSE(line.readable) << line.number;
}

TEST(ScriptPreview, ShowsAtMostSoManyLinesAndSaysWhenThereAreMore) {
  std::string bytes;
  // Each round adds one ASCII line and one line to show, so the shown lines have even numbers and
  // the last is 2 * kPreviewLines. The CR LF at the end starts no further line to show.
  for (std::size_t i = 0; i < scripttext::kPreviewLines; ++i) bytes += "x\r\n\xE0\r\n";
  const scripttext::Preview exactly = scripttext::preview_lines(bytes, kWindows1251);
  EXPECT_EQ(exactly.lines.size(), scripttext::kPreviewLines);
  EXPECT_FALSE(exactly.more);
  EXPECT_EQ(exactly.lines.back(), (PreviewLine{2 * scripttext::kPreviewLines, u"а", true}));

  // One more non-ASCII line, without a break after it, goes over the limit: the list stays the
  // same length and only the flag changes.
  bytes += "\xE1";
  const scripttext::Preview more = scripttext::preview_lines(bytes, kWindows1251);
  EXPECT_EQ(more.lines.size(), scripttext::kPreviewLines);
  EXPECT_TRUE(more.more);
  const std::u16string text = scripttext::preview_text(bytes, kWindows1251);
  EXPECT_TRUE(text.ends_with(u"100: а\r\n…"));
}

TEST(ScriptPreview, CutsALongLineWithoutSplittingACharacter) {
  // é, then filler, then U+1F600, whose two units would straddle the cut.
  const std::size_t filler = scripttext::kPreviewLineUnits - 2;
  std::string line = "\xC3\xA9";
  line.append(filler, 'a').append("\xF0\x9F\x98\x80tail");
  const scripttext::Preview preview = scripttext::preview_lines(line, kUtf8);
  ASSERT_EQ(preview.lines.size(), 1u);
  std::u16string shown = u"é";
  shown.append(filler, u'a').append(u"…");
  EXPECT_EQ(preview.lines[0].text, shown);

  // Here the line is é, the filler and one letter, exactly kPreviewLineUnits units, the longest
  // that needs no cut.
  std::string fits = "\xC3\xA9";
  fits.append(filler, 'a').append("b");
  EXPECT_EQ(scripttext::preview_lines(fits, kUtf8).lines[0].text.size(), scripttext::kPreviewLineUnits);
}

TEST(ScriptPreview, Utf16IsReadWholeBeforeItsLinesArePicked) {
  const std::string bytes =
      "\xFF\xFE"
      "a\0\r\0\n\0\x1F\x04\r\0\n\0"s;  // "a", "П"
  EXPECT_EQ(scripttext::preview_text(bytes, EncodingCandidate{TextEncoding::utf16le}), u"2: П");
  EXPECT_EQ(scripttext::preview_text(bytes.substr(0, 5), EncodingCandidate{TextEncoding::utf16le}),
            u"1: (не читается в этой кодировке)");
}

std::vector<std::string> names_of(const std::vector<EncodingCandidate>& candidates) {
  std::vector<std::string> names;
  names.reserve(candidates.size());
  for (const EncodingCandidate& candidate : candidates)
    names.push_back(scripttext::candidate_name(candidate));
  return names;
}

// Detection's candidates keep their places; after them come the pages that
// read the whole file, each once, and none that stops on some byte.
TEST(OfferedCandidates, AddEveryOtherPageThatReadsTheFileAfterDetections) {
  // The text has seven bytes, an odd number, so it cannot be whole UTF-16 units. B0 cannot begin a
  // UTF-8 character, and windows-1251 leaves 98 undefined just as ISO-8859-5 does here.
  const std::string cyrillic = "// \xB0\xD0 \x98";  // ISO-8859-5 "Аа", then a byte it lacks
  const std::vector<EncodingCandidate> detected = {{TextEncoding::koi8_r}, {TextEncoding::windows_1252}};
  const std::vector<std::string> offered = names_of(scripttext::offered_candidates(cyrillic, detected));
  ASSERT_GE(offered.size(), 3u);
  EXPECT_EQ(offered[0], "KOI8-R");
  EXPECT_EQ(offered[1], "windows-1252");
  const auto count = [&](std::string_view name) { return std::count(offered.begin(), offered.end(), name); };
  // KOI8-R reads every byte of this text, so it would come a second time if detected pages were
  // not left out of the additions. IBM866 was not detected and can only come from them.
  EXPECT_EQ(count("KOI8-R"), 1);
  EXPECT_EQ(count("IBM866"), 1);
  for (const std::string_view refused : {"ISO-8859-5", "windows-1251", "UTF-8", "UTF-16LE", "UTF-16BE"}) {
    EXPECT_EQ(count(refused), 0) << refused;
  }
  // Without the 98 byte ISO-8859-5 reads the whole text and is offered, even with nothing
  // detected: it was that byte alone that ruled it out above.
  const std::vector<std::string> iso = names_of(scripttext::offered_candidates("// \xB0\xD0", {}));
  EXPECT_EQ(std::count(iso.begin(), iso.end(), "ISO-8859-5"), 1);
}

}  // namespace
