/*
 * Gives tests one value for a whole decoding outcome, so that a single googletest assertion
 * compares fault, offset and text together. The decode wrapper ends in the same text and fault
 * builders that a test can use for its expected value, so both sides fill the fields alike. The
 * stream operators print faults, encodings and results in assertion messages.
 */
#pragma once
// Decodes with decode_to_utf16_crlf into a plain value that tests compare.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#include "scripttext/encodings/text_encoding.h"

namespace scripttext {

inline std::ostream& operator<<(std::ostream& os, DecodeFault fault) {
  return os << to_string(fault);
}
inline std::ostream& operator<<(std::ostream& os, TextEncoding encoding) {
  return os << encoding_name(encoding);
}

}  // namespace scripttext

namespace encoding_test {

using scripttext::DecodeFault;
using scripttext::TextEncoding;

// The text, or the fault and its byte offset.
struct Decoded {
  DecodeFault fault = DecodeFault::none;
  std::size_t offset = 0;
  std::u16string text;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Decoded& decoded) {
  if (decoded.fault != DecodeFault::none) return os << decoded.fault << " at " << decoded.offset;
  os << "text of " << decoded.text.size() << " units:";
  // Units print in hex, and std::dec restores the stream for later numbers: CR LF shows as "text
  // of 2 units: d a".
  for (const char16_t unit : decoded.text) os << ' ' << std::hex << static_cast<unsigned>(unit) << std::dec;
  return os;
}

inline Decoded text(std::u16string_view text) {
  return {DecodeFault::none, 0, std::u16string(text)};
}
inline Decoded fault(DecodeFault fault, std::size_t offset) {
  // The text stays empty, so two faults are equal when kind and offset match, whatever was decoded
  // before them.
  return {fault, offset, {}};
}

inline Decoded decode(TextEncoding encoding, std::string_view in) {
  std::u16string out(scripttext::max_decoded_units(in.size()), u'\0');
  const scripttext::DecodeResult result = scripttext::decode_to_utf16_crlf(encoding, in, out.data());
  // The count is the fault's byte offset on failure but the number of units written on success.
  if (!result.ok()) return fault(result.fault, result.count);
  out.resize(result.count);
  return text(out);
}

#ifdef QUORVANE_FIXTURES
// A file of tests/fixtures/encodings, byte for byte.
inline std::string read_fixture(const std::string& name) {
  std::ifstream file(std::string(QUORVANE_FIXTURES) + "/encodings/" + name, std::ios::binary);
  // A file that fails to open marks the test failed without stopping it, and the result is then
  // empty.
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
#endif

}  // namespace encoding_test
