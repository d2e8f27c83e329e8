// Script files: the signature, strict loading with a located fault, and saving.

#include "scripttext/script/script_file.h"

#include <gtest/gtest.h>

#include "tests/files/temp_folder.h"

namespace {

using namespace scripttext;
using testing_files::read_bytes;
using testing_files::TempFolder;
using testing_files::utf8_name;
using testing_files::write_bytes;

// Checks script loading and saving by comparing exact bytes, text and fault records. Raw bytes go
// in through LoadFromStream or LoadFromFile and must come out as UTF-16 text with CR LF breaks, or
// as an EEncodingError that places the fault. Text goes out through SaveToStream into a
// StringSink, or through SaveToFile into a temporary folder, and must carry the signature first.
// The tests share just this one encoding reference and make their own sinks and folders, so their
// order does not matter. The last test calls find_nul directly on byte strings.
const TUTF8Encoding& utf8 = TUTF8Encoding::UTF8();

// Joins what it is given and also counts the calls, so that a test can tell output in pieces from
// one big write.
class StringSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    bytes_.append(bytes);
    ++writes_;
  }
  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
};

std::string saved(std::u16string_view text) {
  StringSink sink;
  SaveToStream(sink, text, utf8);
  return sink.bytes();
}

TEST(Encoding, FixedProperties) {
  // Compares addresses, not values: UTF8() must hand out the same object on each call.
  EXPECT_EQ(&TUTF8Encoding::UTF8(), &utf8);
  EXPECT_EQ(TUTF8Encoding::CodePage, 65001u);
  EXPECT_EQ(utf8.GetPreamble(), "\xEF\xBB\xBF");
}

struct FormCase {
  EncodingCandidate encoding;
  bool signed_utf8;
  // The counts stand in the order CR LF, LF, lone CR: {4, 0, 0} is free of faults, {0, 2, 0} gives
  // lf_breaks and {0, 0, 3} gives lone_cr_breaks.
  LineBreakCounts breaks;
  std::vector<FormFault> faults;
  bool throughout;
};

// The order of faults is part of the contract: the encoding first, then the missing signature,
// then LF breaks before lone CR breaks. A wrong encoding or a missing signature affects the whole
// script, while wrong breaks alone do not.
TEST(Form, FaultsAreToldInOrderAndPlaced) {
  using enum FormFault;
  constexpr EncodingCandidate k1251{TextEncoding::windows_1251};
  constexpr EncodingCandidate kMixed{TextEncoding::windows_1251, EncodingCandidate::Kind::utf8_mixed};
  constexpr EncodingCandidate kTwice{TextEncoding::windows_1251, EncodingCandidate::Kind::utf8_repaired};
  const FormCase cases[] = {
      {{}, true, {4, 0, 0}, {}, false},
      {{}, true, {0, 2, 0}, {lf_breaks}, false},
      {{}, true, {1, 1, 1}, {lf_breaks, lone_cr_breaks}, false},
      {{}, false, {}, {no_signature}, true},
      {k1251, true, {}, {not_utf8}, true},
      {kMixed, true, {}, {not_utf8}, true},
      {kTwice, false, {0, 0, 3}, {encoded_twice, no_signature, lone_cr_breaks}, true},
  };
  for (const FormCase& c : cases) {
    const ScriptForm form{c.encoding, c.signed_utf8, c.breaks};
    EXPECT_EQ(form.faults(), c.faults) << candidate_name(c.encoding) << " signed " << c.signed_utf8;
    // A script without faults has nothing to place, so the table's last value is not compared for
    // it.
    if (!c.faults.empty()) {
      EXPECT_EQ(form.out_of_form_throughout(), c.throughout);
    }
  }
  EXPECT_EQ(to_string(encoded_twice), "text encoded twice");
  EXPECT_EQ(to_string(lone_cr_breaks), "lone CR line breaks");
}

struct Signature {
  std::string bytes;
  std::size_t preamble;
  // When false, loading must throw and the expected text is not looked at.
  bool well_formed;
  std::u16string text;
};

// One or two bytes of the signature are no signature: nothing is skipped, and the bytes left in
// the text are cut-off UTF-8, which loading refuses. A second full signature stays in the text as
// U+FEFF. In the last case LF CR counts as two breaks, so "d\n\r" becomes "d\r\n\r\n".
TEST(Loading, OnlyTheFullSignatureIsSkipped) {
  const Signature cases[] = {
      {"", 0, true, u""},
      {"\xEF", 0, false, u""},
      {"\xEF\xBB", 0, false, u""},
      {"\xEF\xBB\xBF", 3, true, u""},
      {"\xFF\xFE"
       "a",
       0, false, u""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", 3, true, u"\uFEFF"},  // only one is a signature
      {"\xEF\xBB\xBF"
       "\xD0\xAF\n",
       3, true, u"Я\r\n"},
      {"a\rb\nc\r\nd\n\r", 0, true, u"a\r\nb\r\nc\r\nd\r\n\r\n"},
  };
  for (const Signature& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(GetBufferEncoding(c.bytes, utf8), c.preamble);
    if (c.well_formed) {
      EXPECT_EQ(LoadFromStream(c.bytes, utf8), c.text);
    } else {
      EXPECT_THROW(LoadFromStream(c.bytes, utf8), EEncodingError);
    }
  }
}

struct Fault {
  std::string bytes;
  std::size_t byte_offset;  // from the file's first byte
  TextPosition position;    // in the text after the signature
  unsigned char byte;       // the one at byte_offset
};

TEST(Loading, FaultIsLocatedInTheFile) {
  const Fault cases[] = {
      {"\xEF", 0, {1, 1}, 0xEF},
      {"\xFF\xFE"
       "a",
       0,
       {1, 1},
       0xFF},
      {"a\nb\rc\r\n\x80", 7, {4, 1}, 0x80},
      {"\xEF\xBB\xBF"
       "ab\r\n\xD0\xB2\xC0\x80",
       9,
       {2, 2},
       0xC0},
      {"\xF0\x9F\x98\x80\xED\xA0\x80", 4, {1, 2}, 0xED},
      {"x\xF4\x90\x80\x80", 1, {1, 2}, 0xF4},
      {"ok\n\xE2\x82", 3, {2, 1}, 0xE2},
  };
  for (const Fault& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    try {
      LoadFromStream(c.bytes, utf8, "/f.sma");
      ADD_FAILURE() << "no error";
    } catch (const EEncodingError& error) {
      EXPECT_EQ(error.fault(), (EncodingFault{"UTF-8", c.byte_offset, c.position, c.byte}));
    }
  }
}

TEST(Loading, NotUtf8RaisesTheRussianMessageAndReturnsNothing) {
  TempFolder folder;
  const auto file = folder / "cp1251.sma";
  write_bytes(file, "// ok\r\n// \xCF\xF0\xE8\xE2\xE5\xF2\r\n");  // "Привет" in Windows-1251
  std::u16string text = u"the caller's text";
  try {
    text = LoadFromFile(file, utf8);
    FAIL() << "no error";
  } catch (const EEncodingError& error) {
    EXPECT_EQ(error.Message(),
              "Файл \"" + utf8_name(file) + "\" не в кодировке UTF-8: ошибка в строке 2, позиция 4, байт 10");
  }
  EXPECT_EQ(text, u"the caller's text");
}

TEST(Loading, FromFile) {
  TempFolder folder;
  write_bytes(folder / "a.sma",
              "\xEF\xBB\xBF"
              "new Float:x\n");
  EXPECT_EQ(LoadFromFile(folder / "a.sma", utf8), u"new Float:x\r\n");
  EXPECT_THROW(LoadFromFile(folder / "missing.sma", utf8), EFOpenError);
}

// Saving does not fail on an unpaired surrogate as loading fails on bad bytes: it writes U+FFFD,
// the bytes EF BF BD. In the last case the lone low surrogate is replaced, and the valid pair
// right after it is still encoded as one character.
TEST(Saving, SignatureThenTheTextExactly) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", "\xEF\xBB\xBF"},
      {u"Сюда можно вставить код плагина\r\n",
       "\xEF\xBB\xBF\xD0\xA1\xD1\x8E\xD0\xB4\xD0\xB0 \xD0\xBC\xD0\xBE\xD0\xB6\xD0\xBD\xD0\xBE "
       "\xD0\xB2\xD1\x81\xD1\x82\xD0\xB0\xD0\xB2\xD0\xB8\xD1\x82\xD1\x8C \xD0\xBA\xD0\xBE\xD0\xB4 "
       "\xD0\xBF\xD0\xBB\xD0\xB0\xD0\xB3\xD0\xB8\xD0\xBD\xD0\xB0\r\n"},
      {u"a\nb",
       "\xEF\xBB\xBF"
       "a\nb"},  // no normalisation on the way out
      {u"\xD800", "\xEF\xBB\xBF\xEF\xBF\xBD"},
      {u"x\xDC00\xD83D\xDE00",
       "\xEF\xBB\xBF"
       "x\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saved(c.text), c.bytes) << testing::PrintToString(c.bytes);
  }
}

TEST(Saving, LongTextIsWrittenInPiecesThatKeepSurrogatePairsWhole) {
  // Every cut of a pair near the first piece boundary.
  for (std::size_t before : {65534u, 65535u, 65536u}) {
    std::u16string text(before, u'a');
    text += u"\xD83D\xDE00";
    text += std::u16string(70000, u'я');
    StringSink sink;
    SaveToStream(sink, text, utf8);
    // More than two writes prove that the text itself was split, even if the signature had a write
    // of its own.
    EXPECT_GT(sink.writes(), 2);
    // A pair cut in two would show up here as two replacement characters instead of F0 9F 98 80.
    EXPECT_EQ(
        sink.bytes(), "\xEF\xBB\xBF" + std::string(before, 'a') + "\xF0\x9F\x98\x80" + [] {
          std::string s;
          for (int i = 0; i < 70000; ++i) s += "\xD1\x8F";
          return s;
        }());
  }
}

TEST(Saving, ToFileAndBackIsTheSameText) {
  TempFolder folder;
  // Has CR LF breaks already, because loading normalises them and a bare LF would not come back as
  // it was.
  const std::u16string text = u"#include <amxmodx>\r\n// Привет, мир\r\n\r\n";
  write_bytes(folder / "a.sma", "old");
  SaveToFile(folder / "a.sma", text, utf8);
  EXPECT_EQ(read_bytes(folder / "a.sma").substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(LoadFromFile(folder / "a.sma", utf8), text);
  // No helper file may be left beside the target.
  EXPECT_EQ(folder.entries(), std::set<std::string>{"a.sma"});
}

}  // namespace

namespace {

using scripttext::EncodingCandidate;

// In UTF-16, only a whole unit 0x0000 is a NUL: zero bytes that straddle two
// units are not, wherever they fall against the four units tested at once.
TEST(Nul, InUtf16OnlyAWholeZeroUnitCounts) {
  const EncodingCandidate le{TextEncoding::utf16le, EncodingCandidate::Kind::whole};
  const EncodingCandidate be{TextEncoding::utf16be, EncodingCandidate::Kind::whole};
  // The length is given because the literal holds zero bytes, at which a plain constructor would
  // stop.
  const std::string latin = std::string("a\0b\0c\0d\0e\0f\0g\0h\0i\0", 18);
  EXPECT_EQ(find_nul(latin, le), std::string_view::npos);
  EXPECT_EQ(find_nul(std::string("\0a\0b", 4), be), std::string_view::npos);
  // 0x0061 then 0x6200 in little-endian order: two zero bytes at an odd offset.
  EXPECT_EQ(find_nul(std::string("a\0\0b", 4), le), std::string_view::npos);
  // An odd last byte cannot be part of a unit.
  EXPECT_EQ(find_nul(std::string("a\0\0", 3), le), std::string_view::npos);
  // Puts the NUL in each of 20 units, so that it falls on each place within a group of four, in
  // the first group and in later ones.
  for (std::size_t unit = 0; unit < 20; ++unit) {
    std::string text(40, 'x');
    text[2 * unit] = text[2 * unit + 1] = '\0';
    text[38] = text[39] = '\0';  // a later NUL never hides the first
    // The result is a byte offset, not a unit index: unit 3 is found at 6.
    EXPECT_EQ(find_nul(text, le), 2 * unit) << unit;
    // Zero bytes one place on straddle two units.
    std::string straddling(41, 'x');
    // For unit 3 these are bytes 7 and 8, the high byte of one unit and the low byte of the next.
    // For the last unit the second zero is the odd byte at the end.
    straddling[2 * unit + 1] = straddling[2 * unit + 2] = '\0';
    EXPECT_EQ(find_nul(straddling, le), std::string_view::npos) << unit;
  }
  // In UTF-8 a single zero byte is a NUL, so the same kind of bytes that pass as UTF-16 are found
  // here.
  EXPECT_EQ(
      find_nul(std::string("a\0b", 3), EncodingCandidate{TextEncoding::utf8, EncodingCandidate::Kind::whole}),
      1u);
}

}  // namespace
