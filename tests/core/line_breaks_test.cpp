// Counting the line breaks of a script's bytes as they arrive in pieces.

#include "scripttext/script/line_breaks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using scripttext::LineBreakCounter;
using scripttext::LineBreakCounts;
using scripttext::TextPosition;

struct Case {
  std::string bytes;
  LineBreakCounter::Units units;
  LineBreakCounts counts;
  std::optional<TextPosition> first_lone_break;
};

// The UTF-8 signature, as tables below build their bytes with it.
std::string signature() {
  return "\xEF\xBB\xBF";
}

std::vector<Case> cases() {
  return {
      {"", LineBreakCounter::Units::bytes, {}, {}},
      {signature() + "a\r\nb\r\n", LineBreakCounter::Units::bytes, {2, 0, 0}, {}},
      {signature() + "ab\ncd", LineBreakCounter::Units::bytes, {0, 1, 0}, TextPosition{1, 3}},
      {signature() + "x\r\nab\ncd\r", LineBreakCounter::Units::bytes, {1, 1, 1}, TextPosition{2, 3}},
      {signature() + "x\r\n\r", LineBreakCounter::Units::bytes, {1, 0, 1}, TextPosition{2, 1}},
      {signature() + "x\r\ny\rz", LineBreakCounter::Units::bytes, {1, 0, 1}, TextPosition{2, 2}},
      // LF CR is two breaks, the LF first.
      {signature() + "\n\r", LineBreakCounter::Units::bytes, {0, 1, 1}, TextPosition{1, 1}},
      // Columns count characters, not bytes.
      {signature() + "\xC3\xA9\xF0\x9F\x98\x80\r\n\xD0\x96\n",
       LineBreakCounter::Units::bytes,
       {1, 1, 0},
       TextPosition{2, 2}},
      // Without the signature the whole file is out of form: no place is given.
      {"a\n", LineBreakCounter::Units::bytes, {0, 1, 0}, {}},
      {"\r\r\n\n", LineBreakCounter::Units::bytes, {1, 1, 1}, {}},
      {std::string("\xFF\xFE"
                   "a\0\r\0\n\0\r\0x\0\n\0",
                   14),
       LineBreakCounter::Units::utf16le,
       {1, 1, 1},
       {}},
      // U+0D0A and U+0A0D hold the bytes of CR and LF, but are no line breaks.
      {std::string("\x0A\x0D\x0D\x0A\x0D\x00", 6), LineBreakCounter::Units::utf16le, {0, 0, 1}, {}},
      {std::string("\xFE\xFF\0\r\0\n\x0D\x0A\0\n", 10), LineBreakCounter::Units::utf16be, {1, 1, 0}, {}},
  };
}

struct Fed {
  LineBreakCounts counts;
  std::optional<TextPosition> first_lone_break;
  std::uint64_t bytes = 0;
};

Fed feed(const std::vector<std::string>& pieces, LineBreakCounter::Units units) {
  LineBreakCounter counter(units);
  for (const std::string& piece : pieces) counter.feed(piece);
  return {counter.counts(), counter.first_lone_break(), counter.bytes_fed()};
}

// Whole, cut in two at every place, and byte by byte: a CR LF, a UTF-16 unit
// or a character cut by the edge of a piece counts as within one piece.
TEST(LineBreakCounter, CountsAndPlacesAlikeWhereverThePiecesAreCut) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::vector<std::vector<std::string>> cuts = {{c.bytes}};
    for (std::size_t at = 0; at <= c.bytes.size(); ++at)
      cuts.push_back({c.bytes.substr(0, at), c.bytes.substr(at)});
    std::vector<std::string> bytes;
    for (const char byte : c.bytes) bytes.emplace_back(1, byte);
    cuts.push_back(bytes);
    for (const auto& pieces : cuts) {
      const Fed fed = feed(pieces, c.units);
      EXPECT_EQ(fed.counts, c.counts) << pieces.size() << " pieces, first " << pieces.front().size();
      EXPECT_EQ(fed.first_lone_break, c.first_lone_break)
          << pieces.size() << " pieces, first " << pieces.front().size();
      EXPECT_EQ(fed.bytes, c.bytes.size());
    }
  }
}

TEST(LineBreakCounter, KnowsTheSignatureOnlyWholeAtTheStart) {
  for (const auto& [bytes, is_signed] : std::vector<std::pair<std::string, bool>>{{signature(), true},
                                                                                  {signature() + "x", true},
                                                                                  {"\xEF\xBB", false},
                                                                                  {"x\xEF\xBB\xBF", false},
                                                                                  {"", false}}) {
    LineBreakCounter counter;
    for (const char byte : bytes) counter.feed(std::string(1, byte));
    EXPECT_EQ(counter.signed_utf8(), is_signed) << testing::PrintToString(bytes);
  }
}

}  // namespace
