// Random text with random line breaks and injected faults, against the
// reference model; random chunkings of the stream normaliser against the
// whole-buffer function.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/core/codec_test_support.h"

namespace {

using codec_test::decode_ours;
using codec_test::encode_ours;
using codec_test::normalize_ours;
using codec_test::Outcome;
using scripttext::Utf8Fault;

// All draws come from one generator, so a fixed seed repeats the whole run, and adding or
// reordering a draw changes everything after it.
class RandomText {
 public:
  explicit RandomText(std::uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1; n must not be zero.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  // Mostly ASCII with Cyrillic words and a few wider characters, with every
  // kind of line break; long enough to cross several SIMD blocks.
  std::u32string text() {
    std::u32string out;
    const std::uint32_t length = below(200);
    for (std::uint32_t k = 0; k < length; ++k) out += character();
    return out;
  }

  // Valid UTF-8, or with probability 1/2 one injected fault.
  std::string bytes() {
    std::string out = reference::to_utf8(text());
    if (below(2) == 0) inject_fault(out);
    return out;
  }

  std::u16string utf16() {
    std::u16string out;
    const std::uint32_t length = below(150);
    for (std::uint32_t k = 0; k < length; ++k) {
      // Five draws in eight are ASCII, CR and LF included. Surrogates are drawn one at a time, so
      // pairs arise only by chance.
      switch (below(8)) {
        case 0:
          out += static_cast<char16_t>(0xD800 + below(0x800));  // any surrogate, paired or not
          break;
        case 1:
          out += static_cast<char16_t>(below(0x10000));
          break;
        case 2:
          out += static_cast<char16_t>(0x410 + below(0x40));
          break;
        default:
          out += static_cast<char16_t>(below(0x80));
      }
    }
    return out;
  }

 private:
  char32_t character() {
    // Out of 20 draws on average: one CR, one LF, three Cyrillic letters from U+0410 to U+044F,
    // one three-byte and one four-byte character, and thirteen printable ASCII. CR LF is not drawn
    // as a unit; it appears when the two happen to follow each other.
    switch (below(20)) {
      case 0:
        return U'\r';
      case 1:
        return U'\n';
      case 2:
      case 3:
      case 4:
        return 0x410 + below(0x40);
      case 5: {
        const char32_t c = 0x800 + below(0x10000 - 0x800);
        // A surrogate is swapped for U+FFFD because to_utf8 does not check for one and would write
        // it as a malformed sequence.
        return (c >= 0xD800 && c <= 0xDFFF) ? U'\uFFFD' : c;
      }
      case 6:
        return 0x10000 + below(0x100000);
      default:
        return 0x20 + below(0x5F);
    }
  }

  // The result can still be well-formed: the cut may fall between characters, or the new byte may
  // suit its place. The tests therefore compare with the reference instead of expecting a fault.
  void inject_fault(std::string& bytes) {
    // `at` may equal the size, which insert and resize accept but the replacement below has to
    // skip.
    const std::size_t at = below(static_cast<std::uint32_t>(bytes.size() + 1));
    switch (below(4)) {
      case 0:
        if (at < bytes.size()) bytes[at] = static_cast<char>(below(256));
        break;
      case 1:
        bytes.insert(at, 1, static_cast<char>(0x80 + below(0x80)));
        break;
      case 2:
        bytes.resize(at);  // may cut a sequence short
        break;
      default:
        static const char* const bad[] = {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x9F\xBF",
                                          "\xFF"};
        bytes.insert(at, bad[below(5)]);
    }
  }

  std::mt19937 random_;
};

class Utf8Random : public codec_test::EachCodecPath {};
INSTANTIATE_TEST_SUITE_P(Paths, Utf8Random, testing::ValuesIn(codec_test::available_paths()),
                         codec_test::path_name);

TEST_P(Utf8Random, DecodingAgreesWithTheReference) {
  RandomText random(1);
  for (int round = 0; round < 3000; ++round) {
    const std::string in = random.bytes();
    const Outcome<std::u16string> decoded = decode_ours(in);
    ASSERT_EQ(decoded, codec_test::decode_reference(in)) << testing::PrintToString(in);
    ASSERT_EQ(normalize_ours(in), codec_test::normalize_reference(in)) << testing::PrintToString(in);
    // Only the fault is compared: on success validate_utf8 counts the input, while the Outcome's
    // offset is 0.
    ASSERT_EQ(scripttext::validate_utf8(in).fault, decoded.fault);
    if (decoded.fault == Utf8Fault::none) {
      // Encoding what was decoded gives what the UTF-8 path gives directly.
      ASSERT_EQ(encode_ours(decoded.text), normalize_ours(in).text);
    }
  }
}

TEST_P(Utf8Random, EncodingAgreesWithTheReference) {
  RandomText random(2);
  for (int round = 0; round < 3000; ++round) {
    const std::u16string in = random.utf16();
    // There is no with_crlf in this model: encoding has to keep a lone CR or LF as it is.
    ASSERT_EQ(encode_ours(in), reference::to_utf8(reference::from_utf16_replacing(in)))
        << testing::PrintToString(encode_ours(in));
  }
}

// Feeds `in` in random chunks and gives what the stream gave, as a whole.
Outcome<std::string> normalize_in_chunks(std::string_view in, RandomText& random, bool& changed) {
  scripttext::Utf8CrlfStreamNormalizer stream;
  std::string out;
  std::string buffer;
  std::size_t at = 0;
  while (at < in.size()) {
    // About half of the chunks are drawn from 0 to 4 bytes, which splits sequences and CR LF pairs
    // between calls; the others go up to 79. An empty chunk leaves `at` where it was and the loop
    // draws again.
    const std::size_t size =
        std::min<std::size_t>(in.size() - at, random.below(2) ? random.below(5) : random.below(80));
    buffer.assign(stream.max_output(size), '\0');
    const scripttext::ConversionResult result = stream.feed(in.substr(at, size), buffer.data());
    // The count of a failed feed is taken as an offset from the start of the stream, not of the
    // chunk, to match the whole-buffer result. Output gathered so far is dropped, and `changed` is
    // left as it was.
    if (!result.ok()) return {result.fault, result.count, {}};
    out.append(buffer.data(), result.count);
    at += size;
  }
  buffer.assign(8, '\0');
  // A sequence cut short by the end of the input can be settled only here, so finish may fail as
  // well.
  const scripttext::ConversionResult result = stream.finish(buffer.data());
  if (!result.ok()) return {result.fault, result.count, {}};
  out.append(buffer.data(), result.count);
  changed = stream.changed();
  return {Utf8Fault::none, 0, out};
}

TEST_P(Utf8Random, AnyChunkingOfAStreamGivesTheWholeBufferResult) {
  RandomText random(3);
  for (int round = 0; round < 3000; ++round) {
    const std::string in = random.bytes();
    bool changed = false;
    const Outcome<std::string> streamed = normalize_in_chunks(in, random, changed);
    ASSERT_EQ(streamed, normalize_ours(in)) << testing::PrintToString(in);
    if (streamed.fault == Utf8Fault::none) {
      ASSERT_EQ(changed, scripttext::has_lone_line_break(in));
    }
  }
}

}  // namespace
