// Every byte of every single-byte code page decodes as the system's iconv
// decodes it: to the same character, or to a fault where iconv refuses it.
// The one exception by design: bytes 0x80..0x9F of the ISO-8859 pages, which
// iconv reads as C1 controls, are refused, since no script holds a C1 control
// and such a byte means the file is in a Windows page.

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>

#include "tests/core/text_encoding_support.h"

namespace {

using encoding_test::decode;
using encoding_test::fault;
using encoding_test::text;
using scripttext::DecodeFault;
using scripttext::TextEncoding;

class Iconv {
 public:
  explicit Iconv(const char* from) : cd_(iconv_open("UTF-16LE", from)) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open's failure value is (iconv_t)-1.
  [[nodiscard]] bool valid() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  }

  // The one character that `byte` gives, or nothing when iconv refuses it.
  [[nodiscard]] std::optional<char16_t> decode_byte(unsigned char byte) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    // A page with combining marks holds the last character back until the end.
    if (iconv(cd_, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    if (out_at - out != 2) return std::nullopt;
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1])
                                                                          << 8);
  }

 private:
  iconv_t cd_;
};

TEST(CodePagesAgainstIconv, EveryByteOfEveryPageDecodesAsIconvDecodesIt) {
  for (const TextEncoding encoding : scripttext::all_encodings()) {
    if (!scripttext::is_single_byte(encoding)) continue;
    const std::string name(scripttext::encoding_name(encoding));
    Iconv system(name.c_str());
    const bool refuses_c1 = name.starts_with("ISO-8859-");
    ASSERT_TRUE(system.valid()) << encoding;
    for (unsigned value = 0; value < 256; ++value) {
      const auto byte = static_cast<unsigned char>(value);
      const std::string in(1, static_cast<char>(byte));
      const std::optional<char16_t> expected =
          refuses_c1 && byte >= 0x80 && byte < 0xA0 ? std::nullopt : system.decode_byte(byte);
      if (byte == '\r' || byte == '\n') {
        ASSERT_EQ(expected, static_cast<char16_t>(byte)) << encoding;
        EXPECT_EQ(decode(encoding, in), text(u"\r\n")) << encoding;
      } else if (expected) {
        EXPECT_EQ(decode(encoding, in), text(std::u16string(1, *expected))) << encoding << " byte " << value;
      } else {
        EXPECT_EQ(decode(encoding, in), fault(DecodeFault::undefined_byte, 0))
            << encoding << " byte " << value;
      }
    }
  }
}

}  // namespace
