#include "scripttext/errors.h"

#include <string_view>

namespace scripttext {
namespace {

std::string file_message(std::string_view format_head, const std::filesystem::path& file_name,
                         int error_code) {
  std::string message(format_head);
  message += '"';
  message += full_path_for_message(file_name);
  message += "\". ";
  message += system_error_text(error_code);
  return message;
}

// Ends in a digit, so the error box gives it its closing period.
std::string encoding_message(const std::filesystem::path& file_name, std::size_t byte_offset,
                             TextPosition position) {
  return "Файл \"" + full_path_for_message(file_name) + "\" не в кодировке UTF-8: ошибка в строке " +
         std::to_string(position.line) + ", позиция " + std::to_string(position.column) + ", байт " +
         std::to_string(byte_offset);
}

}  // namespace

EFOpenError::EFOpenError(const std::filesystem::path& file_name, int error_code)
    : EFileStreamError(file_message("Cannot open file ", file_name, error_code)) {}

EFCreateError::EFCreateError(const std::filesystem::path& file_name, int error_code)
    : EFileStreamError(file_message("Cannot create file ", file_name, error_code)) {}

EWriteError::EWriteError(const std::filesystem::path& file_name, int error_code)
    : EStreamError(file_message("Stream write error: ", file_name, error_code)) {}

EInvalidOperation::EInvalidOperation() : Exception("Text exceeds memo capacity") {}

EEncodingError::EEncodingError(const std::filesystem::path& file_name, Utf8Fault fault,
                               std::size_t byte_offset, TextPosition position)
    : Exception(encoding_message(file_name, byte_offset, position)),
      fault_(fault),
      byte_offset_(byte_offset),
      position_(position) {}

std::string system_error_text(int error_code) {
  std::string text = detail::system_message(error_code);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) < 33 || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace scripttext
