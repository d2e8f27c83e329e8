// The registry cannot let one encoding pass for another: every spelling of a
// row leads back to that row alone, no two pages share a table, and every
// page that detection proposes is scored by languages it has statistics for.

#include "scripttext/encodings/encoding_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scripttext/detect/letter_stats.h"
#include "tests/core/text_encoding_support.h"

namespace {

using scripttext::EncodingInfo;
using scripttext::TextEncoding;

// Every spelling a row answers to, as the user may write it.
std::vector<std::string> spellings(const EncodingInfo& row) {
  std::vector<std::string> all{std::string(row.name)};
  for (const std::string_view label : row.labels) {
    // Empty entries in a row's label list are skipped: counted as spellings, they would make two
    // rows appear to share the name "".
    if (!label.empty()) all.emplace_back(label);
  }
  if (row.windows_aliases) {
    for (const std::string_view prefix : scripttext::kWindowsAliasPrefixes) {
      // A row on code page 1251 answers to each prefix with 1251 put straight after it.
      all.push_back(std::string(prefix) + std::to_string(row.windows_code_page));
    }
  }
  return all;
}

TEST(EncodingRegistry, EverySpellingOfARowFindsThatRowAndNoOther) {
  std::map<std::string, TextEncoding> owners;
  for (const EncodingInfo& row : scripttext::encoding_registry()) {
    // Addresses are compared, so encoding_info must hand back the registry's own row and not an
    // equal copy.
    EXPECT_EQ(&scripttext::encoding_info(row.id), &row);
    for (const std::string& spelling : spellings(row)) {
      EXPECT_EQ(scripttext::encoding_from_label(spelling), row.id) << spelling;
      std::string lower = spelling;
      // Folding ASCII case makes two spellings that differ only in case collide in the map below.
      for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      // emplace keeps the first owner when the key is taken, so the message names the earlier row.
      // A spelling repeated within one row fails too.
      const auto [owner, first] = owners.emplace(lower, row.id);
      EXPECT_TRUE(first) << spelling << " names " << owner->second << " and " << row.id;
    }
  }
}

TEST(EncodingRegistry, NoTwoSingleBytePagesDecodeAlike) {
  std::map<std::u16string, TextEncoding> pages;
  for (const EncodingInfo& row : scripttext::encoding_registry()) {
    if (row.kind != scripttext::EncodingKind::single_byte) continue;
    std::string upper;
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
      // A byte without a character would stop the decoding with a fault, so only the defined ones
      // go in. Index 0 of upper_half is byte 0x80, index 127 is 0xFF.
      if ((*row.upper_half)[byte - 0x80] != scripttext::kUndefinedUnit)
        upper.push_back(static_cast<char>(byte));
    }
    const encoding_test::Decoded decoded = encoding_test::decode(row.id, upper);
    ASSERT_EQ(decoded.fault, scripttext::DecodeFault::none) << row.id;
    // The key is the page's whole upper half decoded in byte order, so pages that share only some
    // characters still differ.
    const auto [owner, first] = pages.emplace(decoded.text, row.id);
    EXPECT_TRUE(first) << row.id << " decodes as " << owner->second;
  }
}

TEST(EncodingRegistry, EveryProposedPageIsScoredByLanguagesWithStatistics) {
  for (const EncodingInfo& row : scripttext::encoding_registry()) {
    if (row.detection_order == 0 || row.kind != scripttext::EncodingKind::single_byte) continue;
    int languages = 0;
    for (const std::string_view language : row.languages) {
      if (language.empty()) continue;
      ++languages;
      const auto& models = scripttext::letter_stats::kLanguageModels;
      EXPECT_TRUE(std::any_of(std::begin(models), std::end(models),
                              [&](const auto& model) { return model.name == language; }))
          << row.id << " " << language;
    }
    // A row whose language entries are all empty would pass the loop without one check; the count
    // makes it fail.
    EXPECT_GT(languages, 0) << row.id;
  }
}

}  // namespace
