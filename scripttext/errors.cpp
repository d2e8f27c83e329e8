/*
 * Builds the message texts of the file and encoding exceptions. Each constructor composes its
 * whole message before the base class is initialised, so what() needs no later work. File errors
 * join the full path with the system's reason and also keep the numeric code through
 * SystemErrorCode, while encoding errors keep the fault itself for the caller.
 */
#include "scripttext/errors.h"

#include <string_view>
#include <utility>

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
std::string encoding_message(const std::filesystem::path& file_name, const EncodingFault& fault) {
  return "Файл \"" + full_path_for_message(file_name) + "\" не в кодировке " + fault.encoding +
         ": ошибка в строке " + std::to_string(fault.position.line) + ", позиция " +
         std::to_string(fault.position.column) + ", байт " + std::to_string(fault.byte_offset);
}

// Unlike encoding_message it doesn't name the encoding, but it too ends in a digit.
std::string binary_data_message(const std::filesystem::path& file_name, const EncodingFault& fault) {
  return "Файл \"" + full_path_for_message(file_name) + "\" не текст: символ NUL в строке " +
         std::to_string(fault.position.line) + ", позиция " + std::to_string(fault.position.column) +
         ", байт " + std::to_string(fault.byte_offset);
}

}  // namespace

EFOpenError::EFOpenError(const std::filesystem::path& file_name, int error_code)
    : EFileStreamError(file_message("Cannot open file ", file_name, error_code)),
      SystemErrorCode(error_code) {}

EFCreateError::EFCreateError(const std::filesystem::path& file_name, int error_code)
    : EFileStreamError(file_message("Cannot create file ", file_name, error_code)),
      SystemErrorCode(error_code) {}

EWriteError::EWriteError(const std::filesystem::path& file_name, int error_code)
    : EStreamError(file_message("Stream write error: ", file_name, error_code)),
      SystemErrorCode(error_code) {}

// The message leaves the path out, so it is kept as a member for the caller to name the file.
EFileChanged::EFileChanged(const std::filesystem::path& file_name, Why why)
    : EFileStreamError(why == Why::changed ? "changed while being recoded; left as it is"
                                           : "locked by another program; left as it is"),
      file_name_(file_name),
      why_(why) {}

EInvalidOperation::EInvalidOperation() : Exception("Text exceeds memo capacity") {}

// Bases are initialised before members, so the message has read `fault` by the time it is moved
// away.
EEncodingError::EEncodingError(const std::filesystem::path& file_name, EncodingFault fault)
    : Exception(encoding_message(file_name, fault)), fault_(std::move(fault)) {}

EBinaryData::EBinaryData(const std::filesystem::path& file_name, EncodingFault fault)
    : Exception(binary_data_message(file_name, fault)), fault_(std::move(fault)) {}

std::string system_error_text(int error_code) {
  std::string text = detail::system_message(error_code);
  // The cast matters: where char is signed, UTF-8 bytes above 0x7F would be negative, count as
  // below 33, and Russian text would be eaten from its end. Spaces, line ends and periods go in
  // whatever order they come, so "Access denied.\r\n" becomes "Access denied".
  while (!text.empty() && (static_cast<unsigned char>(text.back()) < 33 || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace scripttext
