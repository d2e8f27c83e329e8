#include "scripttext/files/file_names.h"

#include <memory>
#include <random>

#include "scripttext/codec/utf8.h"

namespace scripttext {
namespace {

namespace fs = std::filesystem;

// The longest name of one folder entry: 255 bytes on Linux file systems, 255
// UTF-16 units on NTFS; path::string_type counts in exactly those units.
constexpr std::size_t kMaxEntryName = 255;

std::string random_letters(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::string letters(count, ' ');
  for (char& c : letters) c = kAlphabet[source() % kAlphabet.size()];
  return letters;
}

fs::path::string_type native_from_ascii(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

}  // namespace

fs::path path_from_utf8(std::string_view utf8) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

#ifdef _WIN32
std::string path_to_utf8(const fs::path& path) {
  // Not path::u8string(): it throws on a name with an unpaired surrogate,
  // which NTFS allows.
  return utf8_from_utf16(std::wstring_view(path.native()));
}

std::string utf8_from_utf16(std::wstring_view text) {
  return utf8_from_utf16(std::u16string(text.begin(), text.end()));
}
#else
std::string path_to_utf8(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}
#endif

std::u16string utf16_from_utf8_replacing(std::string_view utf8) {
  std::u16string text;
  text.reserve(utf8.size());
  while (!utf8.empty()) {
    const CodePoint c = first_code_point(utf8);
    const Utf16Units units = utf16_of(c.length == 0 ? char32_t{0xFFFD} : c.value);
    text.append(units.units, units.size);
    utf8.remove_prefix(c.length == 0 ? 1 : c.length);
  }
  return text;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string utf8(max_utf8_length(text.size()), '\0');
  utf8.resize(convert_utf16_to_utf8_replacing(text, utf8.data()));
  return utf8;
}

namespace detail {

fs::path temporary_name_beside(const fs::path& target) {
  const fs::path::string_type suffix = native_from_ascii(".qv-" + random_letters(6));
  fs::path::string_type name = native_from_ascii(".") + target.filename().native() + suffix;
  if (name.size() > kMaxEntryName) name = suffix;
  return target.parent_path() / name;
}

}  // namespace detail
}  // namespace scripttext
