/*
 * Turns each conversion into one comparable value, an Outcome that holds either a fault with its
 * offset or the converted text. The functions for the codec allocate a worst-case buffer, convert
 * into it and let outcome_of trim or drop it; those for the reference decode to code points, apply
 * the CRLF rule and then encode. Both sides leave the text empty on a fault, so plain equality
 * compares them. The fixture switches the codec path that all conversions share, so it saves the
 * active one and puts it back.
 */
#pragma once
// Runs the codec and the reference model the same way, so that tests compare
// plain values.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/codec/utf8.h"
#include "scripttext/codec/utf8_internal.h"
#include "tests/core/utf8_reference.h"

namespace scripttext {

inline std::ostream& operator<<(std::ostream& os, Utf8Fault fault) {
  return os << to_string(fault);
}
inline std::ostream& operator<<(std::ostream& os, const ConversionResult& result) {
  return os << "{" << result.fault << ", " << result.count << "}";
}
inline std::ostream& operator<<(std::ostream& os, const TextPosition& position) {
  return os << "line " << position.line << ", column " << position.column;
}

}  // namespace scripttext

namespace codec_test {

using scripttext::ConversionResult;
using scripttext::Utf8Fault;

// What a decode gives: the fault and its offset, or the text.
template <class String>
struct Outcome {
  Utf8Fault fault = Utf8Fault::none;
  std::size_t offset = 0;
  String text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

template <class String>
std::ostream& operator<<(std::ostream& os, const Outcome<String>& outcome) {
  if (outcome.fault != Utf8Fault::none) return os << outcome.fault << " at " << outcome.offset;
  os << "text of " << outcome.text.size() << " units:";
  // Going through the unsigned type of the same width keeps a char such as 0xE9 from being
  // sign-extended and printed as ffffffe9.
  for (auto unit : outcome.text)
    os << ' ' << std::hex << static_cast<unsigned>(static_cast<std::make_unsigned_t<decltype(unit)>>(unit))
       << std::dec;
  return os;
}

template <class String>
Outcome<String> outcome_of(const ConversionResult& result, String buffer) {
  // On failure count is the offset of the fault, on success the number of units written. The
  // partly filled buffer is dropped here, so what was written before a fault does not enter the
  // comparison.
  if (!result.ok()) return {result.fault, result.count, {}};
  buffer.resize(result.count);
  return {Utf8Fault::none, 0, std::move(buffer)};
}

inline Outcome<std::u16string> decode_ours(std::string_view in) {
  // The input length would not be enough: a lone line feed is one byte but comes out as two units.
  std::u16string out(scripttext::max_utf16_crlf_length(in.size()), u'\0');
  const ConversionResult result = scripttext::convert_utf8_to_utf16_crlf_strict(in, out.data());
  return outcome_of(result, std::move(out));
}

inline Outcome<std::string> normalize_ours(std::string_view in) {
  std::string out(scripttext::max_utf8_crlf_length(in.size()), '\0');
  const ConversionResult result = scripttext::convert_utf8_to_utf8_crlf_strict(in, out.data());
  return outcome_of(result, std::move(out));
}

// There is no Outcome here because this conversion replaces what it cannot encode and returns only
// a length.
inline std::string encode_ours(std::u16string_view in) {
  std::string out(scripttext::max_utf8_length(in.size()), '\0');
  out.resize(scripttext::convert_utf16_to_utf8_replacing(in, out.data()));
  return out;
}

inline Outcome<std::u16string> decode_reference(std::string_view in) {
  const reference::Decoded decoded = reference::decode(in);
  if (decoded.fault != Utf8Fault::none) return {decoded.fault, decoded.offset, {}};
  return {Utf8Fault::none, 0, reference::to_utf16(reference::with_crlf(decoded.code_points))};
}

inline Outcome<std::string> normalize_reference(std::string_view in) {
  const reference::Decoded decoded = reference::decode(in);
  if (decoded.fault != Utf8Fault::none) return {decoded.fault, decoded.offset, {}};
  return {Utf8Fault::none, 0, reference::to_utf8(reference::with_crlf(decoded.code_points))};
}

// Every codec path this processor runs, for parameterised tests.
inline std::vector<scripttext::detail::CodecPath> available_paths() {
  using scripttext::detail::CodecPath;
  std::vector<CodecPath> paths;
  for (CodecPath path : scripttext::detail::all_codec_paths) {
    if (scripttext::detail::codec_path_available(path)) paths.push_back(path);
  }
  return paths;
}

// A test fixture that runs its tests once on each codec path.
class EachCodecPath : public testing::TestWithParam<scripttext::detail::CodecPath> {
 protected:
  void SetUp() override {
    // The path belongs to the codec and not to the fixture, so without the restore in TearDown
    // later tests would run on the last parameter's path.
    saved_ = scripttext::detail::active_codec_path();
    scripttext::detail::use_codec_path(GetParam());
  }
  void TearDown() override { scripttext::detail::use_codec_path(saved_); }

 private:
  scripttext::detail::CodecPath saved_{};
};

inline std::string path_name(const testing::TestParamInfo<scripttext::detail::CodecPath>& info) {
  return std::string(scripttext::detail::to_string(info.param));
}

}  // namespace codec_test
