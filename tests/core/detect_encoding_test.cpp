// Detection: which encoding a script is in, and how sure that is.

#include "scripttext/detect/detect_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "scripttext/encodings/encoding_registry.h"
#include "tests/core/text_encoding_support.h"

namespace {

using encoding_test::decode;
using encoding_test::Decoded;
using scripttext::candidate_from_label;
using scripttext::candidate_name;
using scripttext::decode_candidate;
using scripttext::detect_encoding;
using scripttext::detect_encoding_from_head;
using scripttext::Detection;
using scripttext::DoubleEncodingWatch;
using scripttext::EncodingCandidate;
using scripttext::TextEncoding;
using scripttext::utf8_detection;
using Kind = scripttext::EncodingCandidate::Kind;

// Binary mode keeps carriage returns and byte offsets as they are in the file. A file that does
// not open is a non-fatal failure: the test goes on with an empty string.
std::string read_fixture(const std::string& name) {
  std::ifstream file(std::string(QUORVANE_FIXTURES) + "/encodings/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Gives a candidate's reading in the same form as decode gives an encoding's, so the two can be
// compared directly. The count is the fault's offset on failure and the number of units on
// success, which is why the buffer is cut only after the check.
Decoded decode_as(const EncodingCandidate& candidate, std::string_view bytes) {
  std::u16string out(scripttext::max_decoded_units(bytes.size()), u'\0');
  const scripttext::DecodeResult result = decode_candidate(candidate, bytes, out.data());
  if (!result.ok()) return encoding_test::fault(result.fault, result.count);
  out.resize(result.count);
  return encoding_test::text(out);
}

// Serves the failure messages; it is empty when there is no candidate.
std::string names(const Detection& detection) {
  std::string all;
  for (const auto& candidate : detection.candidates) all += candidate_name(candidate) + " ";
  return all;
}

// Whether the candidate at `place` reads the bytes as `truth` does.
bool reads_as(const Detection& detection, std::size_t place, TextEncoding truth, std::string_view bytes) {
  // A place past the end counts as a wrong reading, so callers need not check the size first. What
  // is compared is the decoded text and not the encoding, so a different page that maps these
  // bytes to the same characters is also right.
  return place < detection.candidates.size() &&
         decode_as(detection.candidates[place], bytes) == decode(truth, bytes);
}

bool in_top_three(const Detection& detection, TextEncoding truth, std::string_view bytes) {
  // A list with fewer than three entries needs no special case, since reads_as returns false for a
  // missing place.
  for (std::size_t place = 0; place < 3; ++place) {
    if (reads_as(detection, place, truth, bytes)) return true;
  }
  return false;
}

// A text, the page it was written in and whether detection should be sure of it. The view is built
// from a literal and ends at its first zero byte, so a snippet cannot hold one. Literals are split
// where a hex digit follows an escape: without the break after \xB3, the "e" of "ej" would become
// part of the escape.
struct Snippet {
  TextEncoding encoding;
  std::string_view bytes;
  bool sure;
};

// Comments and strings as plugins hold them, in each code page.
const Snippet kSnippets[] = {
    {TextEncoding::windows_1251,
     "client_print(id, print_chat, \x22\xC4\xEE\xE1\xF0\xEE \xEF\xEE\xE6\xE0\xEB\xEE\xE2\xE0\xF2\xFC "
     "\xED\xE0 \xF1\xE5\xF0\xE2\xE5\xF0!\x22)",
     true},
    {TextEncoding::koi8_r,
     "client_print(id, print_chat, \x22\xE4\xCF\xC2\xD2\xCF \xD0\xCF\xD6\xC1\xCC\xCF\xD7\xC1\xD4\xD8 "
     "\xCE\xC1 \xD3\xC5\xD2\xD7\xC5\xD2!\x22)",
     true},
    {TextEncoding::ibm866,
     "client_print(id, print_chat, \x22\x84\xAE\xA1\xE0\xAE \xAF\xAE\xA6\xA0\xAB\xAE\xA2\xA0\xE2\xEC "
     "\xAD\xA0 \xE1\xA5\xE0\xA2\xA5\xE0!\x22)",
     true},
    {TextEncoding::koi8_u,
     "// \xEC\xC1\xD3\xCB\xC1\xD7\xCF \xD0\xD2\xCF\xD3\xC9\xCD\xCF \xCE\xC1 \xD3\xC5\xD2\xD7\xC5\xD2, "
     "\xC4\xD2\xD5\xDA\xA6! \xE7\xC1\xD2\xCE\xCF\xA7 \xC7\xD2\xC9",
     true},
    {TextEncoding::windows_1251,
     "// \xC4\xEE\xE1\xF0\xE5 \xE4\xEE\xF8\xEB\xE8 \xED\xE0 \xF1\xFA\xF0\xE2\xFA\xF0\xE0, "
     "\xEF\xF0\xE8\xFF\xF2\xED\xE0 \xE8\xE3\xF0\xE0",
     true},
    {TextEncoding::windows_1250,
     "// Witaj na serwerze! Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1, mi\xB3"
     "ej gry",
     true},
    {TextEncoding::windows_1250,
     "// V\xEDtejte na serveru, p\xF8"
     "ejeme p\xF8\xEDjemnou hru",
     false},
    {TextEncoding::windows_1252,
     "// Gr\xF6\xDF"
     "e und Schl\xFCssel f\xFCr alle Spieler, Gr\xFC\xDF"
     "e",
     false},
    {TextEncoding::windows_1252,
     "// Bienvenue! \xC9t\xE9 d\xE9j\xE0 l\xE0, \xE0 c\xF4t\xE9 de l'\xE9l\xE8ve pr\xE9"
     "f\xE9r\xE9",
     true},
    {TextEncoding::windows_1253,
     "// \xCA\xE1\xEB\xFE\xF2 \xDE\xF1\xE8\xE1\xF4\xE5 \xF3\xF4\xEF\xED "
     "\xE4\xE9\xE1\xEA\xEF\xEC\xE9\xF3\xF4\xDE",
     true},
    {TextEncoding::windows_1254, "// Sunucuya ho\xFE geldiniz, iyi e\xF0lenceler! \xC7ok g\xFCzel oyun",
     false},
    {TextEncoding::windows_1255, "// \xE1\xF8\xE5\xEB\xE9\xED \xE4\xE1\xE0\xE9\xED \xEC\xF9\xF8\xFA", true},
    {TextEncoding::windows_1256, "// \xE3\xD1\xCD\xC8\xC7 \xC8\xDF\xE3 \xDD\xED \xC7\xE1\xCE\xC7\xCF\xE3",
     true},
    {TextEncoding::windows_1257,
     "// Sveiki atvyk\xE6 \xE1 server\xE1, \xFE"
     "aid\xEBjai! Gra\xFEios dienos, a\xE8i\xFB",
     false},
    {TextEncoding::windows_1258,
     "// Ch\xE0o m\xFD\xCCng \xF0\xEA\xECn m\xE1y chu\xD2, ch\xFA"
     "c vui ve\xD2",
     true},
    {TextEncoding::gb18030,
     "// "
     "\xBB\xB6\xD3\xAD\xC0\xB4\xB5\xBD\xB7\xFE\xCE\xF1\xC6\xF7\xA3\xAC\xD7\xA3\xC4\xE3\xCD\xE6\xB5\xC3\xBF"
     "\xAA\xD0\xC4",
     true},
    {TextEncoding::big5,
     "// \xC5w\xAA\xEF\xA8\xD3\xA8\xEC\xA6\xF8\xAA"
     "A\xBE\xB9\xA1"
     "A\xAF\xAC\xA7"
     "A\xAA\xB1\xB1o\xB6}\xA4\xDF",
     true},
    {TextEncoding::shift_jis,
     "// \x83T\x81[\x83o\x81[\x82\xD6\x82\xE6\x82\xA4\x82\xB1\x82\xBB\x81"
     "A\x8Ay\x82\xB5\x82\xF1\x82\xC5\x82\xAD\x82\xBE\x82\xB3\x82\xA2",
     true},
    {TextEncoding::euc_kr,
     "// \xBC\xAD\xB9\xF6\xBF\xA1 \xBF\xC0\xBD\xC5 \xB0\xCD\xC0\xBB \xC8\xAF\xBF\xB5\xC7\xD5\xB4\xCF\xB4\xD9",
     true},
    // Fewer than ten non-ASCII letters: never sure, but the first guess is still right.
    {TextEncoding::windows_1254, "// Burada bir hata vard\xFDr", false},
    {TextEncoding::windows_1251, "// \xCC\xE5\xED\xFE", false},
    {TextEncoding::windows_1252, "// Schl\xFCssel", false},
    {TextEncoding::windows_1250, "// Za\xBF\xF3\xB3\xE6", false},
    {TextEncoding::koi8_r, "// \xF0\xD2\xC9\xD7\xC5\xD4", false},
    {TextEncoding::gb18030, "// \xB2\xCB\xB5\xA5", false},
};

// The Polish snippet has exactly ten non-ASCII letters and must be sure; the windows-1257 one has
// eight and must not be. The first place is checked for both kinds, so doubt does not excuse a
// wrong first guess.
TEST(DetectEncoding, SnippetsInEachCodePageComeFirstAndAreSureWithTenLettersOrMore) {
  for (const Snippet& snippet : kSnippets) {
    const Detection detection = detect_encoding(snippet.bytes);
    EXPECT_TRUE(reads_as(detection, 0, snippet.encoding, snippet.bytes))
        << snippet.encoding << " snippet detected as " << names(detection);
    // This compares in both directions: being sure of a snippet that is too short fails just as
    // doubt about a long one does.
    EXPECT_EQ(detection.sure, snippet.sure) << snippet.encoding << ": " << names(detection);
  }
}

TEST(DetectEncoding, FixtureInEachCodePageIsDetectedAndDecodesToItsText) {
  for (const TextEncoding encoding : scripttext::all_encodings()) {
    // Encodings whose order is zero are left out and need no fixture. Giving an encoding any other
    // order obliges both its .sma and its .expected file to exist.
    if (scripttext::encoding_info(encoding).detection_order == 0) continue;
    const std::string name(scripttext::encoding_name(encoding));
    const std::string bytes = read_fixture(name + ".sma");
    const Detection detection = detect_encoding(bytes);
    // Stops the test here because front() on an empty list is undefined.
    ASSERT_FALSE(detection.candidates.empty()) << name;
    // The expected file is UTF-8 and goes through the decoder too, so both sides have had the same
    // line-end conversion. A page that gives the right text passes even under another name.
    EXPECT_EQ(decode_as(detection.candidates.front(), bytes),
              decode(TextEncoding::utf8, read_fixture(name + ".expected")))
        << name << " detected as " << names(detection);
  }
}

// These texts have from one to five non-ASCII characters, too few to demand the first place, so
// the right reading need only be among the first three.
TEST(DetectEncoding, ShortTextsKeepTheTruthInTheFirstThree) {
  const Snippet short_texts[] = {
      {TextEncoding::windows_1251, "// \xD0\xE5\xE6\xE8\xEC", false},  // "Режим"
      {TextEncoding::koi8_r, "// \xEB\xC1\xD2\xD4\xC1", false},        // "Карта"
      {TextEncoding::ibm866, "// \x8A\xA0\xE0\xE2\xA0", false},        // "Карта"
      {TextEncoding::windows_1254,
       "// \xFE"
       "ifre",
       false},  // "şifre"
      {TextEncoding::windows_1250,
       "// \xB3\xF3"
       "d\x9F",
       false},                                                                  // "łódź"
      {TextEncoding::windows_1253, "// \xEC\xE5\xED\xEF\xFD", false},           // "μενού"
      {TextEncoding::euc_kr, "// \xB8\xDE\xB4\xBA", false},                     // "메뉴"
      {TextEncoding::shift_jis, "// \x83\x81\x83\x6A\x83\x85\x81\x5B", false},  // "メニュー"
  };
  for (const Snippet& snippet : short_texts) {
    const Detection detection = detect_encoding(snippet.bytes);
    EXPECT_TRUE(in_top_three(detection, snippet.encoding, snippet.bytes))
        << snippet.encoding << " snippet detected as " << names(detection);
    // Doubt is required of each text directly; the table's own sure field is not read here.
    EXPECT_FALSE(detection.sure) << snippet.encoding;
  }
}

// Plain ASCII and the empty text are valid UTF-8 too, so they give the same single, sure candidate
// as text with Cyrillic or with a signature.
TEST(DetectEncoding, ValidUtf8WinsAndIsSure) {
  for (const std::string_view bytes : {std::string_view("public plugin_init() {}\n"), std::string_view(""),
                                       std::string_view("// \xD0\x9C\xD0\xB5\xD0\xBD\xD1\x8E\n"),
                                       std::string_view("\xEF\xBB\xBF// \xC2\xA9 2009\n")}) {
    const Detection detection = detect_encoding(bytes);
    // The size is asserted because the lines below index the first candidate.
    ASSERT_EQ(detection.candidates.size(), 1u) << names(detection);
    EXPECT_EQ(detection.candidates[0].encoding, TextEncoding::utf8);
    EXPECT_EQ(detection.candidates[0].kind, Kind::whole);
    EXPECT_TRUE(detection.sure);
  }
}

// The non-ASCII bytes here are signs and not letters, so they form no words that could tell one
// page from another.
TEST(DetectEncoding, SymbolsAloneAreNeverSure) {
  const std::string_view files[] = {
      "// \xA9 2009 Talviro\n",       // ©
      "// Talviro \x97 \xA9 2009\n",  // — ©
      "#define UNITS \"\xB5s\"\n",    // µs
      "if (a \xAC b) // \xAB\xBB\n",  // ¬ « »
      "// 25\xB0 \xB1 2\n",           // ° ±
  };
  for (const std::string_view bytes : files) {
    const Detection detection = detect_encoding(bytes);
    // Doubt must not empty the list: the caller still needs readings to choose from.
    EXPECT_FALSE(detection.candidates.empty()) << bytes;
    EXPECT_FALSE(detection.sure) << bytes << " detected as " << names(detection);
  }
  const Detection fixture = detect_encoding(read_fixture("symbols-only.sma"));
  EXPECT_FALSE(fixture.sure) << names(fixture);
  EXPECT_TRUE(reads_as(fixture, 0, TextEncoding::windows_1252, read_fixture("symbols-only.sma")))
      << names(fixture);
}

TEST(DetectEncoding, CandidatesAgreeOnlyWhenEveryPageThatReadsTheBytesDoes) {
  // windows-1252 and its like read ©, KOI8-R and IBM866 a box or a letter:
  // far behind, yet they read the bytes, so the candidates do not agree.
  const std::string bytes = "// \xA9 2009 Talviro\n";
  // A9 is the only non-ASCII byte, so one page that reads it differently is enough to clear
  // all_agree, however low that page ranks.
  const Detection detection = detect_encoding(bytes);
  EXPECT_FALSE(detection.all_agree) << names(detection);
  EXPECT_FALSE(detection.sure);
  EXPECT_TRUE(reads_as(detection, 0, TextEncoding::windows_1252, bytes)) << names(detection);
}

// The banner and the table each hold more than ten non-ASCII bytes, so these cases show that the
// number of such bytes does not by itself make detection sure. The literals hold nine letters,
// each alone between quotes.
TEST(DetectEncoding, WhatIsNoWordIsNeverSure) {
  std::string table;  // each byte 0x80-0xFF once, in its own comment
  // The counter is an int so that it can reach 0x100 and end the loop; an unsigned char would wrap
  // to zero after 0xFF.
  for (int byte = 0x80; byte < 0x100; ++byte)
    table += "\t0x" + std::to_string(byte) + ", // " + char(byte) + "\n";
  // Each with the page it was written in; a table of every byte leaves only
  // the pages that define them all.
  const struct {
    const char* what;
    std::string bytes;
    // Empty where no single page is the right one; the case then checks only that detection is in
    // doubt.
    std::optional<TextEncoding> truth;
  } cases[] = {
      {"a banner of macrons",
       "/*\n * Talviro Admin Menu\n * \xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF\xAF\n */\n",
       TextEncoding::windows_1252},
      {"a table of bytes", table, std::nullopt},
      {"lone letters in literals",  // ą ć ę ł ń ó ś ź ż
       "replace_all(s, 185, \"\xB9\", \"a\")\nreplace_all(s, 230, \"\xE6\", \"c\")\n"
       "replace_all(s, 234, \"\xEA\", \"e\")\nreplace_all(s, 179, \"\xB3\", \"l\")\n"
       "replace_all(s, 241, \"\xF1\", \"n\")\nreplace_all(s, 243, \"\xF3\", \"o\")\n"
       "replace_all(s, 156, \"\x9C\", \"s\")\nreplace_all(s, 159, \"\x9F\", \"z\")\n"
       "replace_all(s, 191, \"\xBF\", \"z\")\n",
       TextEncoding::windows_1250},
  };
  for (const auto& c : cases) {
    const Detection detection = detect_encoding(c.bytes);
    EXPECT_FALSE(detection.sure) << c.what << ": " << names(detection);
    EXPECT_FALSE(detection.all_agree) << c.what << ": " << names(detection);
    if (!c.truth) continue;
    // The right reading may stand at any place in the list here. It is looked for by its text, so
    // a page that reads these bytes alike satisfies it.
    const bool listed = std::ranges::any_of(detection.candidates, [&](const EncodingCandidate& candidate) {
      return decode_as(candidate, c.bytes) == decode(*c.truth, c.bytes);
    });
    EXPECT_TRUE(listed) << c.what << ": " << names(detection);
  }
  // The banner is the page's own symbol, not IBM866's "пппп".
  const std::string banner = cases[0].bytes;
  // The banner is taken by position, so it has to stay the first entry of cases.
  EXPECT_TRUE(reads_as(detect_encoding(banner), 0, TextEncoding::windows_1252, banner));
}

TEST(DetectEncoding, WithoutWordsThePagesScriptsAreWrittenInComeFirst) {
  // Lower-case Latin letters, each alone in a table that maps them: IBM866
  // makes some of them common symbols (·, №, √), which says nothing of it.
  std::string table;
  // The first row holds the byte E0 and the number 128, since 0xE0 - 0x60 is 0x80. Everything in a
  // row except that one byte is ASCII, so no two of the bytes stand next to each other as a word
  // would have them.
  for (int byte = 0xE0; byte <= 0xFF; ++byte) {
    table += "\t\tcase '" + std::string(1, static_cast<char>(byte)) +
             "': text[pos] = " + std::to_string(byte - 0x60) + ";\n";
  }
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a table of bytes", table},
      // Shift_JIS reads ´ as a half-width katakana, which comes in runs.
      {"an acute accent for an apostrophe",
       "// the handle to connect with, don\xB4t free it!!\nnative get();\n"},
  };
  for (const auto& c : cases) {
    const Detection detection = detect_encoding(c.bytes);
    EXPECT_FALSE(detection.sure) << c.what << ": " << names(detection);
    // Doubt is no reason to rank by chance: the windows-1252 reading has to lead even though
    // neither text has a word to prove it.
    EXPECT_TRUE(reads_as(detection, 0, TextEncoding::windows_1252, c.bytes))
        << c.what << ": " << names(detection);
  }
}

TEST(DetectEncoding, ThaiIsReadAsThaiAndNeverSurelyAsCyrillic) {
  // Thai in windows-874: windows-1251 reads its bytes as Cyrillic letters in
  // words, far ahead of KOI8 and the like, but as no language's words, and
  // GB18030 and Big5 pair them up as Han characters.
  const std::string thai =
      "// "
      "\xC2\xD4\xB9\xB4\xD5\xB5\xE9\xCD\xB9\xC3\xD1\xBA\xCA\xD9\xE8\xE0\xAB\xD4\xC3\xEC\xBF\xE0\xC7\xCD\xC3"
      "\xEC\xA2\xCD\xA7\xE0\xC3\xD2 \xA2\xCD\xE3\xCB\xE9\xCA\xB9\xD8\xA1\xA1\xD1\xBA\xA1\xD2\xC3\xE0\xC5\xE8"
      "\xB9\xE0\xA1\xC1\n";
  const Detection detection = detect_encoding(thai);
  // This fails only when detection is both sure and reads the text as Cyrillic. It is kept apart
  // from the two checks below so that a confident wrong answer shows up as such and not merely as
  // a missed first place.
  EXPECT_FALSE(detection.sure && reads_as(detection, 0, TextEncoding::windows_1251, thai))
      << names(detection);
  EXPECT_TRUE(reads_as(detection, 0, TextEncoding::windows_874, thai)) << names(detection);
  EXPECT_TRUE(detection.sure) << names(detection);
}

TEST(DetectEncoding, AStrayByteThatRulesOutThePageMakesNoOtherSure) {
  // Russian in windows-1251, where 0x98 is undefined: KOI8-R and KOI8-U
  // read the rest as letters too, "оПХБЕР".
  const std::string russian =
      "// \xCF\xF0\xE8\xE2\xE5\xF2, \xE4\xF0\xF3\xE7\xFC\xFF! \xC4\xEE\xE1\xF0\xEE "
      "\xEF\xEE\xE6\xE0\xEB\xEE\xE2\xE0\xF2\xFC \xED\xE0 \xF1\xE5\xF0\xE2\xE5\xF0\n"
      "client_print(id, print_chat, \"\xC2\xFB \xED\xE5 \xEC\xEE\xE6\xE5\xF2\xE5 \xE8\xE3\xF0\xE0\xF2\xFC "
      "\xE7\xE0 \xFD\xF2\xF3 \xEA\xEE\xEC\xE0\xED\xE4\xF3\x98\")\n";
  // The same text cut just before the stray byte must be sure. That ties the doubt expected below
  // to 0x98 alone and not to the wording or the length of the text.
  ASSERT_TRUE(detect_encoding(russian.substr(0, russian.find('\x98'))).sure);
  const Detection detection = detect_encoding(russian);
  // Which page comes first is left open; what counts is that ruling out the right page does not
  // hand its certainty to a runner-up.
  EXPECT_FALSE(detection.sure) << names(detection);
}

TEST(DetectEncoding, PagesThatReadMostBytesAlikeAreJudgedOnTheWordsTheyReadDifferently) {
  // Spanish in windows-1252. windows-1250 reads á, í, ó and ú alike, and its
  // Czech and Hungarian read "será", "está" and "salió" more cheaply than
  // Spanish does: only ñ and ¡ tell the two apart, as ń and ˇ.
  const struct {
    const char* what;
    // In the first text ñ occurs twice and ¡ once among many accented vowels that both pages read
    // alike. In the second a single ¡ stands against four such vowels, so the verdict hangs on one
    // byte.
    std::string bytes;
  } cases[] = {
      {"tamaño, pequeño and ¡",
       "// El veh\xED"
       "culo ser\xE1 v\xE1lido y est\xE1 listo; comenzar\xE1 y pasar\xE1 sin ning\xFAn "
       "l\xEDmite.\n"
       "// Rev\xEDselo: el m\xE1ximo ser\xE1 v\xE1lido, est\xE1 en la l\xEDnea, \xA1"
       "el tama\xF1o es "
       "peque\xF1o!\n"
       "// Ya est\xE1, ser\xE1 as\xED: pasar\xE1, comenzar\xE1 y terminar\xE1 m\xE1s tarde.\n"},
      {"¡ alone opening a word",
       "// El derby est\xE1 cerrado, espera a que un admin lo abra\n"
       "client_print(id, print_chat, \"\xA1"
       "Bienvenido al derby! Para salir usa /salir\")\n"
       "format(s, 99, \"%s sali\xF3 del derby. Dur\xF3 %d segundos, y perdi\xF3.\")\n"},
  };
  for (const auto& c : cases) {
    const Detection detection = detect_encoding(c.bytes);
    EXPECT_TRUE(reads_as(detection, 0, TextEncoding::windows_1252, c.bytes))
        << c.what << ": " << names(detection);
    // Whether detection is sure of these texts is left open. This fails only when it is sure and
    // another reading comes first.
    EXPECT_FALSE(detection.sure && !reads_as(detection, 0, TextEncoding::windows_1252, c.bytes)) << c.what;
  }
}

TEST(DetectEncoding, CandidatesListDifferentReadingsFirst) {
  // Only ä: the Latin pages read it alike, the Cyrillic ones as д.
  const std::string bytes = "// Sp\xE4ter\n";
  const Detection detection = detect_encoding(bytes);
  // Three entries are asserted because the lambda below indexes the list without a check.
  ASSERT_GE(detection.candidates.size(), 3u) << names(detection);
  // The readings are compared as text, since two Latin pages with different names would still show
  // the user the same ä.
  const auto reading = [&](std::size_t place) { return decode_as(detection.candidates[place], bytes); };
  EXPECT_NE(reading(0), reading(1)) << names(detection);
  EXPECT_NE(reading(0), reading(2)) << names(detection);
  // All three pairs are needed: that the first differs from the second and the second from the
  // third does not rule out that the first and the third are alike.
  EXPECT_NE(reading(1), reading(2)) << names(detection);
}

// ASCII characters in UTF-16 carry a zero byte each, and a zero byte in unmarked text leaves no
// candidate, as the next test shows. The mark therefore has to outweigh the zero bytes.
TEST(DetectEncoding, Utf16MarkDecidesByItself) {
  for (const auto& [name, encoding] : {std::pair{"utf-16le-mark", TextEncoding::utf16le},
                                       std::pair{"utf-16be-mark", TextEncoding::utf16be}}) {
    const std::string bytes = read_fixture(std::string(name) + ".sma");
    const Detection detection = detect_encoding(bytes);
    ASSERT_EQ(detection.candidates.size(), 1u) << name;
    EXPECT_EQ(detection.candidates[0].encoding, encoding);
    EXPECT_TRUE(detection.sure);
    EXPECT_EQ(decode_as(detection.candidates[0], bytes),
              decode(TextEncoding::utf8, read_fixture(std::string(name) + ".expected")));
  }
}

TEST(DetectEncoding, BinaryDataHasNoCandidate) {
  using namespace std::string_literals;
  // The s suffix takes the length from the literal and keeps the zero bytes; a plain const char*
  // would end at the first one and leave nothing binary to test. The second text is Russian in
  // windows-1251 but for one zero byte, which is enough to drop every candidate.
  for (const std::string& bytes : {"\x7F"
                                   "ELF\x02\x01\x01\x00\x00\xE0\xC1"s,
                                   "// \xCF\xF0\xE8\x00\xE2\xE5\xF2"s}) {
    const Detection detection = detect_encoding(bytes);
    EXPECT_TRUE(detection.candidates.empty()) << names(detection);
    EXPECT_FALSE(detection.sure);
  }
}

TEST(DetectEncoding, MixedFileKeepsItsUtf8AndDecodesTheRestAsTheLegacyPage) {
  const std::string bytes = read_fixture("mixed-utf8-windows-1252.sma");
  const Detection detection = detect_encoding(bytes);
  ASSERT_FALSE(detection.candidates.empty());
  const EncodingCandidate& first = detection.candidates.front();
  // The kind is checked apart from the text because a whole-file reading in windows-1252 would
  // also give the German words right and spoil only the Russian one.
  EXPECT_EQ(first.kind, Kind::utf8_mixed) << names(detection);
  const Decoded decoded = decode_as(first, bytes);
  ASSERT_EQ(decoded.fault, scripttext::DecodeFault::none) << candidate_name(first);
  // The ü and ß come from single windows-1252 bytes, the Cyrillic below from UTF-8 sequences.
  // Finding both in one result shows that the decoder chose run by run.
  EXPECT_NE(decoded.text.find(u"Begr\u00FC\u00DFung f\u00FCr"), std::u16string::npos);
  EXPECT_NE(decoded.text.find(u"\u0413\u043B\u0430\u0432\u043D\u043E\u0435"),
            std::u16string::npos);  // Главное
}

// The bytes are valid UTF-8, so the reading as it stands comes first and the repair is only
// offered second. Unlike other valid UTF-8, such a file is not sure, which leaves the choice to
// the caller.
TEST(DetectEncoding, DoublyEncodedUtf8OpensAsItStandsAndOffersTheRepair) {
  const std::string bytes = read_fixture("double-encoded-windows-1251.sma");
  const Detection detection = detect_encoding(bytes);
  ASSERT_EQ(detection.candidates.size(), 2u) << names(detection);
  // The candidate's own score is put into the expected value, so this checks the encoding and the
  // kind without fixing a number.
  EXPECT_EQ(detection.candidates[0],
            (EncodingCandidate{TextEncoding::utf8, Kind::whole, detection.candidates[0].score}));
  EXPECT_EQ(detection.candidates[1].kind, Kind::utf8_repaired);
  // For a repair, the encoding is the page the text was wrongly read in: its characters go back to
  // windows-1251 bytes, and those bytes are then read as UTF-8.
  EXPECT_EQ(detection.candidates[1].encoding, TextEncoding::windows_1251);
  EXPECT_FALSE(detection.sure);
  EXPECT_EQ(decode_as(detection.candidates[1], bytes),
            decode(TextEncoding::utf8, read_fixture("double-encoded-windows-1251.expected")));
}

TEST(DetectEncoding, GenuineUtf8IsNotTakenForDoubleEncoding) {
  // "Ã©" is UTF-8 that windows-1252 could undo to a lone E9, which is not UTF-8.
  for (const std::string_view bytes :
       {std::string_view("// caf\xC3\xA9\n"), std::string_view("// \xC3\x83\xC2\xA9t\xC3\xA9\n")}) {
    // In the second text C3 83 C2 A9 would undo to C3 A9, a good é, but the later C3 A9 undoes to
    // a lone E9. A repair that works for one part is therefore not offered when it breaks another.
    const Detection detection = detect_encoding(bytes);
    ASSERT_EQ(detection.candidates.size(), 1u) << names(detection);
    EXPECT_TRUE(detection.sure);
  }
}

TEST(DetectEncoding, LargeFileIsSureOnlyOfAPageThatDecodesAllOfIt) {
  // A windows-1251 script of more than 256 KiB: its first lines are scored,
  // but a byte long after them that the page leaves undefined (0x98) rules
  // the page out all the same, and a Ё (0xA8) late in the file does not.
  std::string bytes;
  // This makes at least 307200 bytes, well past the 262144 of 256 KiB, so the line added at the
  // end lies far outside the part that is scored.
  while (bytes.size() < std::size_t{300} * 1024) {
    bytes +=
        "\tclient_print(id, print_chat, \"\xC4\xEE\xE1\xF0\xEE "
        "\xEF\xEE\xE6\xE0\xEB\xEE\xE2\xE0\xF2\xFC\")\r\n";
    bytes += "\tregister_clcmd(\"say /info\", \"cmd_info\")\r\n";
  }
  const std::string ending = "// \xA8\r\n";
  const Detection whole = detect_encoding(bytes + ending);
  ASSERT_FALSE(whole.candidates.empty());
  // As the score is copied from the result, only the page and the kind are fixed here.
  EXPECT_EQ(whole.candidates[0],
            (EncodingCandidate{TextEncoding::windows_1251, Kind::whole, whole.candidates[0].score}));
  EXPECT_TRUE(whole.sure);

  // The text differs from the one above in a single byte, 98 in place of A8, so the change of
  // verdict can come only from that byte.
  const Detection stray = detect_encoding(bytes + "// \x98\r\n");
  EXPECT_FALSE(stray.sure) << names(stray);
  // The page has to be gone from the list, not just ranked lower. Only the encoding is compared,
  // so a mixed or repaired reading with windows-1251 is barred as well.
  for (const EncodingCandidate& candidate : stray.candidates)
    EXPECT_NE(candidate.encoding, TextEncoding::windows_1251) << names(stray);
}

// The head of a large file gives what detection of the whole gives, but for
// the check of the winner against the rest; a head that does not hold the
// whole sample gives nothing.
TEST(DetectEncoding, TheHeadOfALargeFileIsScoredAsTheWholeIs) {
  std::string bytes;
  while (bytes.size() < std::size_t{300} * 1024) {
    bytes +=
        "\tclient_print(id, print_chat, \"\xC4\xEE\xE1\xF0\xEE "
        "\xEF\xEE\xE6\xE0\xEB\xEE\xE2\xE0\xF2\xFC\")\r\n";
  }
  const Detection whole = detect_encoding(bytes);
  // Both cuts fall inside a line. A line is 51 bytes, so 1024 is 4 bytes into the 21st; the text
  // is 6024 lines long, its half ends on a line, and the added 7 moves the cut into the next one.
  for (const std::size_t cut : {std::size_t{1024}, bytes.size() / 2 + 7}) {
    const std::optional<Detection> head = detect_encoding_from_head(std::string_view(bytes).substr(0, cut));
    // Asserted because the two lines below dereference the optional.
    ASSERT_TRUE(head) << cut;
    EXPECT_EQ(head->sure, whole.sure) << cut;
    EXPECT_EQ(head->candidates, whole.candidates) << cut;
  }
  // The only non-ASCII letters come after 300 KiB of ASCII, so a head of 256 KiB shows none of
  // them. The answer must then be an empty optional, which is not the same as a Detection without
  // candidates: it says that the head cannot decide.
  const std::string sparse = std::string(std::size_t{300} * 1024, 'a') + "\n// \xC4\xEE\xE1\xF0\xEE\n";
  EXPECT_FALSE(detect_encoding_from_head(std::string_view(sparse).substr(0, 256 * 1024)));
}

// Fed in pieces of any size, the watch says what detection says of the whole.
TEST(DetectEncoding, TheWatchForDoubleEncodingTakesTheTextInPieces) {
  const std::string twice = read_fixture("double-encoded-windows-1251.sma");
  const std::string genuine = "// caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n";
  for (const std::string& text : {twice, genuine, std::string("plain ASCII\n")}) {
    const Detection expected = detect_encoding(text);
    // A piece of one byte splits each two-byte sequence, so the watch has to carry an unfinished
    // character over to the next feed. The last size feeds the whole text at once. A size of zero
    // would never advance the loop, so the texts must not be empty.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, text.size()}) {
      // A watch keeps state between feeds, so each piece size needs a fresh one. Its verdict is
      // read only after the last piece.
      DoubleEncodingWatch watch;
      for (std::size_t at = 0; at < text.size(); at += piece)
        watch.feed(std::string_view(text).substr(at, piece));
      const Detection detection = utf8_detection(watch);
      EXPECT_EQ(detection.sure, expected.sure) << piece;
      EXPECT_EQ(detection.candidates, expected.candidates) << piece;
    }
  }
}

TEST(CandidateNames, RoundTripThroughLabels) {
  // The scores are zero because a label carries none, so a parsed candidate has no other score to
  // bring back.
  const EncodingCandidate candidates[] = {
      {TextEncoding::windows_1251, Kind::whole, 0},
      {TextEncoding::gb18030, Kind::whole, 0},
      {TextEncoding::windows_1252, Kind::utf8_mixed, 0},
      {TextEncoding::windows_1251, Kind::utf8_repaired, 0},
  };
  for (const auto& candidate : candidates) {
    EXPECT_EQ(candidate_from_label(candidate_name(candidate)), candidate) << candidate_name(candidate);
  }
  EXPECT_EQ(candidate_name(candidates[2]), "UTF-8+windows-1252");
  EXPECT_EQ(candidate_name(candidates[3]), "UTF-8(windows-1251)");
  // Surrounding spaces, letter case and the short name of the page make no difference. The result
  // still equals the candidate whose full name is UTF-8+windows-1252.
  EXPECT_EQ(candidate_from_label(" utf8+cp1252 "), candidates[2]);
  EXPECT_EQ(candidate_from_label("cp1251"), candidates[0]);
  // Knowing the page is not enough: detection does propose windows-1250, yet a repair through it
  // is refused. The mixed form also needs UTF-8 before the plus sign and a page after it.
  for (const std::string_view bad :
       {"", "klingon", "UTF-8+", "UTF-8+gbk", "UTF-8(windows-1250)", "cp1251+cp1252"}) {
    EXPECT_FALSE(candidate_from_label(bad)) << bad;
  }
}

TEST(DecodeCandidate, SkipsTheSignatureAndCountsFaultsFromTheFirstByte) {
  const std::string bytes = read_fixture("windows-1251-undefined-byte.sma");
  const EncodingCandidate cp1251{TextEncoding::windows_1251, Kind::whole, 0};
  EXPECT_EQ(decode_as(cp1251, bytes), encoding_test::fault(scripttext::DecodeFault::undefined_byte, 256));
  // The three signature bytes give no character but still count in the offset: the stray byte at
  // 256 moves to 259. An offset thus points into the file as it is stored.
  EXPECT_EQ(decode_as(cp1251, "\xEF\xBB\xBF" + bytes),
            encoding_test::fault(scripttext::DecodeFault::undefined_byte, 259));
  // The signature is skipped although windows-1251 could read EF BB BF as characters of its own;
  // the text starts straight at the М.
  EXPECT_EQ(decode_as(cp1251, "\xEF\xBB\xBF\xCC\xE5\xED\xFE"),
            encoding_test::text(u"\u041C\u0435\u043D\u044E"));
}

TEST(DecodeCandidate, MixedAndRepairedPlaceTheirFaultsInTheFile) {
  // The signature takes offsets 0 to 2, "ab " 3 to 5, the UTF-8 letter 6 and 7, the space 8 and
  // the c 9, which puts the stray byte at 10.
  const EncodingCandidate mixed{TextEncoding::windows_1251, Kind::utf8_mixed, 0};
  // 0x98 is undefined in windows-1251; it sits in a run that is not UTF-8.
  EXPECT_EQ(decode_as(mixed,
                      "\xEF\xBB\xBF"
                      "ab \xD0\x9C c\x98"),
            encoding_test::fault(scripttext::DecodeFault::undefined_byte, 10));
  // The same letter comes out twice, once from the UTF-8 pair D0 9C and once from the single byte
  // CC. The lone carriage return becomes a full CRLF here too.
  EXPECT_EQ(decode_as(mixed, "a\r\xD0\x9C \xCC"), encoding_test::text(u"a\r\n\u041C \u041C"));
  // A repaired reading reports faults at the bytes of the file and not of the undone text: in the
  // last case below, three signature bytes and "ab" put the broken character at 5.
  const EncodingCandidate repaired{TextEncoding::windows_1252, Kind::utf8_repaired, 0};
  // C3 83 and C2 A9 are the characters Ã and ©, which windows-1252 writes as the bytes C3 and A9;
  // read as UTF-8, these two give é.
  EXPECT_EQ(decode_as(repaired, "x \xC3\x83\xC2\xA9"), encoding_test::text(u"x \u00E9"));
  // U+0416 has no byte in windows-1252.
  EXPECT_EQ(decode_as(repaired, "xy \xD0\x96"),
            encoding_test::fault(scripttext::DecodeFault::invalid_sequence, 3));
  // Undone, "Ã " is C3 20: a lead byte with no continuation.
  EXPECT_EQ(decode_as(repaired,
                      "\xEF\xBB\xBF"
                      "ab\xC3\x83 "),
            encoding_test::fault(scripttext::DecodeFault::truncated_sequence, 5));
}

}  // namespace
