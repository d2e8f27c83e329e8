// The rules of a script file in any encoding, loaded whole and recoded in
// pieces: which bytes are a mark, where a fault is, and that streaming gives
// exactly what loading and saving give however the file is cut.

#include "scripttext/script/script_recoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "scripttext/script/script_file.h"
#include "tests/files/temp_folder.h"

namespace scripttext {

// Checks that recoding a script in small pieces gives the same bytes, or the same fault, as
// loading it whole and saving it. loaded_and_saved gives the reference result and streamed the one
// under test, both as a Recoded that can be compared and printed. Where the encoding is still to
// be settled, read_as looks through the source first and its answer goes to recode or
// is_in_target_form. The last tests cover examine_script_bytes, which either settles on an
// encoding at once or leaves candidates to choose from. This operator sits in the namespace of
// EncodingFault so that the test library finds it when it prints a failure.
inline std::ostream& operator<<(std::ostream& os, const EncodingFault& fault) {
  return os << fault.encoding << " fault at " << fault.byte_offset << " (line " << fault.position.line
            << ", column " << fault.position.column << ", byte " << static_cast<unsigned>(fault.byte) << ")";
}

}  // namespace scripttext

namespace {

using namespace scripttext;

// These name just an encoding and leave the kind at its default; readings that combine UTF-8 with
// a code page set the kind themselves.
constexpr EncodingCandidate kUtf8{TextEncoding::utf8};
constexpr EncodingCandidate kCp1251{TextEncoding::windows_1251};
constexpr EncodingCandidate kUtf16le{TextEncoding::utf16le};
constexpr EncodingCandidate kUtf16be{TextEncoding::utf16be};
constexpr EncodingCandidate kGb18030{TextEncoding::gb18030};
constexpr EncodingCandidate kShiftJis{TextEncoding::shift_jis};
constexpr EncodingCandidate kBig5{TextEncoding::big5};

// Joins the pieces, since these tests compare the whole output and not how it was divided.
class StringSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A recoded script, or where recoding stopped.
struct Recoded {
  // Empty whenever there is a fault, so that results of the two paths stay comparable.
  std::string bytes;
  std::optional<EncodingFault> fault;
  friend bool operator==(const Recoded&, const Recoded&) = default;
};

// Prints the fault alone when there is one, because the bytes are empty then.
std::ostream& operator<<(std::ostream& os, const Recoded& recoded) {
  if (recoded.fault) return os << *recoded.fault;
  return os << testing::PrintToString(recoded.bytes);
}

// What Open with that encoding, then Recode and save, would write.
Recoded loaded_and_saved(std::string_view bytes, const EncodingCandidate& encoding) {
  try {
    // Loading turns each break into CR LF and drops the mark; saving then adds the UTF-8
    // signature. The streaming path has to do both in one pass.
    const std::u16string text = LoadFromStream(bytes, encoding, "s.sma");
    StringSink sink;
    SaveToStream(sink, text, TUTF8Encoding::UTF8());
    return {sink.bytes(), std::nullopt};
  } catch (const EEncodingError& error) {
    return {{}, error.fault()};
  }
}

// Recodes from memory with a new recoder, reading piece_bytes at a time. The encoding is used as
// given: read_as is not asked.
Recoded streamed(std::string_view bytes, const EncodingCandidate& encoding, std::size_t piece_bytes) {
  ScriptRecoder recoder(piece_bytes);
  MemorySource source(bytes, "s.sma");
  StringSink sink;
  try {
    recoder.recode(source, sink, encoding);
    return {sink.bytes(), std::nullopt};
  } catch (const EEncodingError& error) {
    // Drops what the sink may have received before the fault. The reference path fails in loading,
    // before it writes, so partial output would make equal faults compare as different.
    return {{}, error.fault()};
  }
}

// Adds no mark, so callers put FF FE or FE FF in front where they want one. U+042F becomes 2F 04
// in little-endian order and 04 2F in big-endian order. Surrogates pass through unchanged, which
// lets a test build broken pairs.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

std::string fixture(const std::string& name) {
  // Binary mode keeps line breaks and zero bytes as they are in the file.
  std::ifstream file(std::string(QUORVANE_FIXTURES) + "/encodings/" + name, std::ios::binary);
  // Does not stop the test: a file that cannot be opened is reported by name and then read as
  // empty.
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Marked {
  std::string bytes;
  EncodingCandidate encoding;
  // The expected text after loading, with breaks already turned into CR LF.
  std::u16string text;
};

// The pairs to compare are 0xCF alone and D0 AF after a signature, both asked for as windows-1251.
// The first is not well-formed UTF-8, so the signature is dropped and the code page gives one
// letter. The second is, so it is read as UTF-8. A UTF-16 request is not overruled in this way: EF
// BB BF 00 is read as the units BBEF and 00BF.
TEST(ScriptRules, AMarkIsSkippedOnlyForTheEncodingItBelongsTo) {
  const Marked cases[] = {
      {"\xFF\xFE" + utf16(u"Я\r\n", false), kUtf16le, u"Я\r\n"},
      {utf16(u"Я\n", false), kUtf16le, u"Я\r\n"},
      {"\xFE\xFF" + utf16(u"Я\r", true), kUtf16be, u"Я\r\n"},
      {"\xFF\xFE", kUtf16le, u""},
      // Read as UTF-16BE, FF FE is a character of the text.
      {"\xFF\xFE" + utf16(u"a", true), kUtf16be, u"\uFFFEa"},
      // No text starts with a signature, whatever its encoding; UTF-16 has its own mark.
      {"\xEF\xBB\xBF\xCF", kCp1251, u"П"},
      // Before well-formed UTF-8 the signature outweighs a code page asked
      // for: a script recoded once is not encoded a second time.
      {"\xEF\xBB\xBF\xD0\xAF\n", kCp1251, u"Я\r\n"},
      {"\xEF\xBB\xBF\xD0\xAF", kGb18030, u"Я"},
      {std::string("\xEF\xBB\xBF\x00", 4), kUtf16le, u"\uBBEF\u00BF"},
      {"\xEF\xBB\xBF\xD0\xAF", kUtf8, u"Я"},
  };
  for (const Marked& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(LoadFromStream(c.bytes, c.encoding, "s.sma"), c.text);
  }
}

TEST(ScriptRules, AFaultInALegacyEncodingNamesItInTheMessage) {
  const std::string bytes = "ab\r\n\r\xCF\x98";
  try {
    (void)LoadFromStream(bytes, kCp1251, "/f.sma");
    FAIL() << "no error";
  } catch (const EEncodingError& error) {
    EXPECT_EQ(error.fault(), (EncodingFault{"windows-1251", 6, {3, 2}, 0x98}));
    EXPECT_EQ(error.Message(), "Файл \"" + full_path_for_message("/f.sma") +
                                   "\" не в кодировке windows-1251: ошибка в строке 3, позиция 2, байт 6");
  }
}

// Whole loading and 7-byte pieces must both place the fault at byte 256, far beyond the first
// piece, so line, column and offset have to be carried from piece to piece.
TEST(ScriptRules, TheUndefinedByteFixtureIsPlacedWhereItsMakerPutIt) {
  const std::string bytes = fixture("windows-1251-undefined-byte.sma");
  const Recoded expected{{}, EncodingFault{"windows-1251", 256, {11, 58}, 0x98}};
  EXPECT_EQ(loaded_and_saved(bytes, kCp1251), expected);
  EXPECT_EQ(streamed(bytes, kCp1251, 7), expected);
}

struct Script {
  std::string bytes;
  EncodingCandidate encoding;
};

// Breaks and characters that a cut could split, and faults after them.
std::vector<Script> scripts() {
  // The faulty entries end in a cut sequence, a wrong trail byte, an undefined byte, half a
  // surrogate pair or an odd byte of UTF-16. Breaks stand before most of these, so a CR LF counted
  // twice at a cut would show as a wrong line.
  return {
      {"a\r\nb\rc\nd\n\r", kUtf8},
      {"\xEF\xBB\xBF\xD0\xAF\r\n\xF0\x9F\x98\x80\n", kUtf8},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", kUtf8},
      {"ok\r\r\n\xD0\xAF\xE2\x82", kUtf8},
      {"\xEF\xBB\xBF"
       "a\n\rb\xC0\x80",
       kUtf8},
      {"// \xCF\xF0\xE8\r\n\r\rx\n\r", kCp1251},
      {"a\r\n\rb\xCF\x98tail", kCp1251},
      {"\xEF\xBB\xBFx\r", kCp1251},
      {"\xFF\xFE" + utf16(u"a\r\nb\r\U0001F600\n\r", false), kUtf16le},
      {"\xFE\xFF" + utf16(u"a\r\nb\r\U0001F600\n\r", true), kUtf16be},
      {"\xFF\xFE" + utf16(u"ab\r\n\xD83Dx", false), kUtf16le},
      {"\xFE\xFF" + utf16(u"a\r\n", true) + std::string(1, '\0'), kUtf16be},
      {"// \xC4\xE3\xBA\xC3\r\n\x81\x30\x81\x30\n", kGb18030},
      {"a\r\n\xC4\xE3\x81\x20", kGb18030},
      {"ab\r\n\xC4\xE3\x81", kGb18030},
      // Trail bytes in the ASCII range: 0x5C and 0x40.
      {"// \x83\x5C\x83\x5C/\r\n\x82\xA0\n", kShiftJis},
      {"\xA4\x40\xA4\x40 (\xA4\x40)\r\n", kBig5},
      {"\xA4\x40\r\n\xA4\r\n", kBig5},
  };
}

TEST(ScriptRecoding, InPiecesGivesWhatLoadingAndSavingGive) {
  for (const Script& script : scripts()) {
    SCOPED_TRACE(testing::PrintToString(script.bytes) + " in " + candidate_name(script.encoding));
    const Recoded whole = loaded_and_saved(script.bytes, script.encoding);
    // Three bytes are fewer than the longest characters here, F0 9F 98 80 in UTF-8 and 81 30 81 30
    // in GB18030, so the recoder has to carry an unfinished character over. With 64 bytes each of
    // these scripts fits into one piece.
    for (const std::size_t piece : {3, 4, 5, 7, 64}) {
      EXPECT_EQ(streamed(script.bytes, script.encoding, piece), whole) << piece << "-byte pieces";
    }
  }
}

TEST(ScriptRecoding, EveryLegacyFixtureGivesWhatLoadingAndSavingGive) {
  for (const TextEncoding encoding : all_encodings()) {
    // The Unicode encodings are not legacy pages. Each other encoding in the list needs a fixture
    // under its own name, so adding one means adding a file.
    if (encoding == TextEncoding::utf8 || encoding == TextEncoding::utf16le ||
        encoding == TextEncoding::utf16be) {
      continue;
    }
    const std::string name(encoding_name(encoding));
    const std::string bytes = fixture(name + ".sma");
    const Recoded whole = loaded_and_saved(bytes, {encoding});
    // Without this, two equal faults would pass the comparison below with no text compared.
    EXPECT_FALSE(whole.fault) << name;
    for (const std::size_t piece : {3, 5, 64, 1 << 20}) {
      EXPECT_EQ(streamed(bytes, {encoding}, piece), whole) << name << " in " << piece << "-byte pieces";
    }
  }
}

// Files of more than one reading: pieces must keep their readings whole too.
TEST(ScriptRecoding, MarkedMixedAndRepairedFilesGiveWhatLoadingAndSavingGive) {
  const std::pair<const char*, EncodingCandidate> fixtures[] = {
      {"utf-16le-mark.sma", kUtf16le},
      {"utf-16be-mark.sma", kUtf16be},
      {"mixed-utf8-windows-1252.sma", {TextEncoding::windows_1252, EncodingCandidate::Kind::utf8_mixed}},
      {"double-encoded-windows-1251.sma",
       {TextEncoding::windows_1251, EncodingCandidate::Kind::utf8_repaired}},
  };
  // The kind matters as much as the encoding here: a piece must not end inside a run that is to be
  // read or repaired as a whole, or its bytes would be read differently from the whole file.
  for (const auto& [name, encoding] : fixtures) {
    const std::string bytes = fixture(name);
    const Recoded whole = loaded_and_saved(bytes, encoding);
    EXPECT_FALSE(whole.fault) << name;
    for (const std::size_t piece : {3, 5, 64}) {
      EXPECT_EQ(streamed(bytes, encoding, piece), whole) << name << " in " << piece << "-byte pieces";
    }
  }
}

// Reads UTF-8 where the bytes are UTF-8 and the code page elsewhere: in "caf\xC3\xA9 caf\xE9" both
// words end in the same letter.
constexpr EncodingCandidate kMixed1252{TextEncoding::windows_1252, EncodingCandidate::Kind::utf8_mixed};
constexpr EncodingCandidate kRepaired1251{TextEncoding::windows_1251, EncodingCandidate::Kind::utf8_repaired};

struct ReadingCase {
  // Goes into the trace, so a failure tells which rule broke.
  std::string what;
  std::string bytes;
  EncodingCandidate requested;
  // Cases that give just an encoding expect the default reason, which stands for a request taken
  // as asked.
  ScriptReading reading;
};

// "Привет" in UTF-8, which a code page would read as other letters.
std::string privet_utf8() {
  // Six letters in twelve bytes, each byte beyond ASCII, so this is enough to tell UTF-8 from a
  // code page.
  return "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
}

std::vector<ReadingCase> reading_cases() {
  // For text that reads the same as UTF-8 and as requested. UTF-8 is still the answer, but the
  // reason says that nothing was overruled.
  const ScriptReading utf8_same{kUtf8, ReadReason::same_text};
  // A signature or mark decides first, then well-formed UTF-8 beyond ASCII, and otherwise the
  // request stands. Unsigned ASCII asked for as windows-1251 therefore stays windows-1251, while
  // signed ASCII becomes UTF-8. The 40 filler bytes push the deciding bytes past many small
  // pieces, both for UTF-8 that starts late and for a stray byte that ends it late. Requests for
  // UTF-8, UTF-16 or a repair are not overruled.
  return {
      {"valid UTF-8 beyond ASCII", "// " + privet_utf8() + "\n", kCp1251, {kUtf8, ReadReason::valid_utf8}},
      {"in a multi-byte page too", privet_utf8(), kShiftJis, {kUtf8, ReadReason::valid_utf8}},
      {"valid UTF-8 across many pieces",
       std::string(40, 'x') + privet_utf8(),
       kGb18030,
       {kUtf8, ReadReason::valid_utf8}},
      {"signed UTF-8", "\xEF\xBB\xBF\xD0\xAF\n", kCp1251, {kUtf8, ReadReason::utf8_signature}},
      {"signed, not UTF-8 after it: its UTF-8 fault is what counts",
       "\xEF\xBB\xBF\xCF\n",
       kCp1251,
       {kUtf8, ReadReason::utf8_signature}},
      {"signed ASCII reads the same either way", "\xEF\xBB\xBFx\r", kCp1251, utf8_same},
      {"UTF-16LE mark",
       "\xFF\xFE" + utf16(u"// Привет\r\n", false),
       kCp1251,
       {kUtf16le, ReadReason::utf16_mark}},
      {"UTF-16BE mark",
       "\xFE\xFF" + utf16(u"// Привет\r\n", true),
       kBig5,
       {kUtf16be, ReadReason::utf16_mark}},
      {"a real windows-1251 script", "// \xCF\xF0\xE8\xE2\xE5\xF2\n", kCp1251, {kCp1251}},
      {"UTF-8 until a stray byte late in the file",
       privet_utf8() + std::string(40, 'x') + "\xCF",
       kCp1251,
       {kCp1251}},
      {"ASCII", "new x\r\n", kCp1251, {kCp1251}},
      {"nothing", "", kCp1251, {kCp1251}},
      {"a cut signature", "\xEF\xBB", kCp1251, {kCp1251}},
      {"UTF-8 throughout, asked for as UTF-8+page", "\xEF\xBB\xBF" + privet_utf8(), kMixed1252, utf8_same},
      {"ASCII asked for as UTF-8+page", "x\n", kMixed1252, utf8_same},
      {"UTF-8 with a windows-1252 run", "caf\xC3\xA9 caf\xE9", kMixed1252, {kMixed1252}},
      {"UTF-16 asked for as UTF-8+page",
       "\xFF\xFE" + utf16(u"é", false),
       kMixed1252,
       {kUtf16le, ReadReason::utf16_mark}},
      {"UTF-8 asked for: as asked", "\xFF\xFE" + utf16(u"a", false), kUtf8, {kUtf8}},
      {"UTF-16 asked for: as asked", privet_utf8(), kUtf16be, {kUtf16be}},
      {"a repair asked for: as asked", privet_utf8(), kRepaired1251, {kRepaired1251}},
  };
}

// A file's own bytes outweigh a legacy page asked for, so that a folder of
// files in many encodings is safe to recode from one page; however the file is
// cut into pieces, the whole of it decides.
TEST(ScriptReadingRule, AMarkOrValidUtf8OutweighsALegacyPageAskedFor) {
  for (const ReadingCase& c : reading_cases()) {
    // The smallest size divides two-byte letters between pieces, and the largest takes each case
    // in one read.
    for (const std::size_t piece : {3, 5, 1 << 20}) {
      SCOPED_TRACE(c.what + " in " + std::to_string(piece) + "-byte pieces");
      ScriptRecoder recoder(piece);
      MemorySource source(c.bytes, "s.sma");
      const ScriptReading reading = recoder.read_as(source, c.requested);
      EXPECT_EQ(candidate_name(reading.encoding), candidate_name(c.reading.encoding));
      EXPECT_EQ(reading.reason, c.reading.reason);
      char first = 0;
      // read_as has gone through the source, and a recoding that followed would lose the beginning
      // if it were not set back. One byte shows it: an empty source gives 0 and leaves the
      // variable as it was.
      EXPECT_EQ(source.read(&first, 1), c.bytes.empty() ? 0U : 1U);  // left at its start
      EXPECT_EQ(first, c.bytes.empty() ? '\0' : c.bytes.front());
    }
  }
}

// What the reading gives, recoded in pieces.
Recoded read_and_recoded(std::string_view bytes, const EncodingCandidate& requested) {
  ScriptRecoder recoder(3);
  MemorySource source(bytes, "s.sma");
  return streamed(bytes, recoder.read_as(source, requested).encoding, 3);
}

// Read again in its old code page, a recoded script comes back as it is, and
// a script in Unicode is never taken for a code page's letters.
TEST(ScriptReadingRule, ScriptsInUnicodeComeOutAsTheirOwnText) {
  const std::string target = "\xEF\xBB\xBF// " + privet_utf8() + "\r\n";
  // The first script is the target itself, which shows that recoding a second time changes
  // nothing. The others differ in encoding, mark and line break but hold the same words, and just
  // the last one is really in the requested page.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF// " + privet_utf8() + "\r\n", target},
      {"// " + privet_utf8() + "\n", target},
      {"\xFF\xFE" + utf16(u"// Привет\n", false), target},
      {"\xFE\xFF" + utf16(u"// Привет\r", true), target},
      {"// \xCF\xF0\xE8\xE2\xE5\xF2\n", target},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(read_and_recoded(bytes, kCp1251), (Recoded{expected, std::nullopt}));
  }
  // A signature vouches for UTF-8: a byte that is not is a UTF-8 fault.
  EXPECT_EQ(read_and_recoded("\xEF\xBB\xBF\xD0\xAF\xCF\n", kCp1251),
            (Recoded{{}, EncodingFault{"UTF-8", 5, {1, 2}, 0xCF}}));
}

struct TargetForm {
  std::string bytes;
  // The encoding asked for, not the one used: read_as may overrule it before the form is checked.
  EncodingCandidate encoding;
  bool in_target_form;
};

// The form is judged on the reading that was settled on. Signed ASCII asked for as windows-1251
// passes because it is read as UTF-8, but the same bytes asked for as UTF-16LE fail because that
// request stands. The stray 0xE9 fails a script whose signature and breaks are right.
TEST(ScriptRecoding, OnlyUtf8WithTheSignatureAndCrLfIsInTheTargetForm) {
  const TargetForm cases[] = {
      {"\xEF\xBB\xBF", kUtf8, true},
      {"\xEF\xBB\xBF"
       "a\r\n\xD0\xAF\r\n",
       kUtf8, true},
      {"a\r\n", kUtf8, false},
      {"\xEF\xBB\xBF"
       "a\nb",
       kUtf8, false},
      {"\xEF\xBB\xBF"
       "a\r",
       kUtf8, false},
      {"\xEF\xBB\xBF"
       "a\r\n",
       kCp1251, true},
      {"\xEF\xBB\xBF"
       "\xD0\xAF\r\n",
       kCp1251, true},
      // UTF-8 throughout is plain UTF-8 when UTF-8+page is asked for.
      {"\xEF\xBB\xBF"
       "\xD0\xAF\r\n",
       kMixed1252, true},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9 caf\xE9\r\n",
       kMixed1252, false},
      {"\xEF\xBB\xBF"
       "a\r\n",
       kUtf16le, false},
  };
  for (const TargetForm& c : cases) {
    for (const std::size_t piece : {3, 64}) {
      SCOPED_TRACE(testing::PrintToString(c.bytes) + " in " + std::to_string(piece) + "-byte pieces");
      ScriptRecoder recoder(piece);
      MemorySource source(c.bytes, "s.sma");
      // The inner call runs first and leaves the source at its start, so the check sees the
      // signature.
      EXPECT_EQ(recoder.is_in_target_form(source, recoder.read_as(source, c.encoding).encoding),
                c.in_target_form);
    }
  }
}

TEST(ScriptRecoding, AFaultBeforeAnyChangeIsRaisedWhileLooking) {
  const std::string bytes = "\xEF\xBB\xBF\r\nab\xC0\x80\n";
  ScriptRecoder recoder(2);
  MemorySource source(bytes, "s.sma");
  try {
    (void)recoder.is_in_target_form(source, kUtf8);
    FAIL() << "no error";
  } catch (const EEncodingError& error) {
    EXPECT_EQ(error.fault(), (EncodingFault{"UTF-8", 7, {2, 3}, 0xC0}));
  }
}

TEST(ScriptRecoding, AFileIsReadAgainFromItsStartToPlaceAFault) {
  testing_files::TempFolder folder;
  const std::string bytes = "// \xCF\xF0\r\n\r\nnew x\x98";
  testing_files::write_bytes(folder / "f.sma", bytes);
  ScriptRecoder recoder(4);
  // A real file instead of memory, so that going back to the start is tested on a file as well.
  FileSource source(folder / "f.sma");
  StringSink sink;
  try {
    recoder.recode(source, sink, kCp1251);
    FAIL() << "no error";
  } catch (const EEncodingError& error) {
    EXPECT_EQ(error.fault(), (EncodingFault{"windows-1251", 14, {3, 6}, 0x98}));
  }
}

struct Opening {
  std::string bytes;
  // Empty when the bytes do not settle the encoding and the user has to choose.
  std::optional<EncodingCandidate> at_once;
};

TEST(OpeningAScript, Utf8AndAUtf16MarkAreTakenAtOnce) {
  const Opening cases[] = {
      {"", kUtf8},
      {"new x\n", kUtf8},
      {"\xEF\xBB\xBF// \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n", kUtf8},
      {"// \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n", kUtf8},
      {"\xFF\xFE" + utf16(u"// Привет\r\n", false), kUtf16le},
      {"\xFE\xFF" + utf16(u"// Привет\r\n", true), kUtf16be},
      // Not even UTF-16 after its mark: Open says so once it is read that way.
      {std::string("\xFF\xFE\x00", 3), kUtf16le},
      {"// \xCF\xF0\xE8\xE2\xE5\xF2\n", std::nullopt},
  };
  for (const Opening& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const ScriptOpening opening = examine_script_bytes(c.bytes);
    // Has to stop the test here, since the lines below read opening.at_once whenever a value is
    // expected.
    ASSERT_EQ(opening.at_once.has_value(), c.at_once.has_value());
    if (c.at_once) {
      EXPECT_EQ(opening.at_once->encoding, c.at_once->encoding);
      EXPECT_EQ(opening.at_once->kind, c.at_once->kind);
      // When the encoding is settled there is nothing to offer, so no candidates may come along.
      EXPECT_TRUE(opening.detection.candidates.empty());
    }
  }
}

// Such text is well-formed UTF-8 and would otherwise be taken at once, as the ordinary UTF-8
// scripts above are. The plain reading comes first, so that a repair is made by choice and not by
// default.
TEST(OpeningAScript, TextEncodedTwiceWaitsForTheUsersChoiceAndIsFirstOfferedAsItStands) {
  const std::string bytes = fixture("double-encoded-windows-1251.sma");
  const ScriptOpening opening = examine_script_bytes(bytes);
  EXPECT_FALSE(opening.at_once);
  // Guards the access to the first candidate below.
  ASSERT_GE(opening.detection.candidates.size(), 2u);
  EXPECT_EQ(opening.detection.candidates[0].encoding, TextEncoding::utf8);
  EXPECT_EQ(opening.detection.candidates[0].kind, EncodingCandidate::Kind::whole);
  // Asks just that a repaired reading is offered; its place after the first is left open.
  EXPECT_TRUE(std::ranges::any_of(opening.detection.candidates, [](const EncodingCandidate& candidate) {
    return candidate.kind == EncodingCandidate::Kind::utf8_repaired;
  }));
}

TEST(OpeningAScript, ALegacyFileWaitsForTheUsersChoice) {
  const std::string bytes = fixture("windows-1251.sma");
  const ScriptOpening opening = examine_script_bytes(bytes);
  EXPECT_FALSE(opening.at_once);
  ASSERT_FALSE(opening.detection.candidates.empty());
  const EncodingCandidate chosen = opening.detection.candidates.front();
  // Compares the text, not the candidate: a different page that reads these bytes the same way
  // would be as good an answer.
  EXPECT_EQ(LoadFromStream(bytes, chosen, "s.sma"), LoadFromStream(bytes, kCp1251, "s.sma"));
}

}  // namespace
