#pragma once
// Recoding one file: UTF-8 in, UTF-8 with a signature and CR LF out, streamed
// in pieces so that memory does not grow with the file.

#include <filesystem>
#include <memory>
#include <optional>

#include "scripttext/file_access.h"

namespace quorvane_cli {

struct ConversionFault;

struct RecodeJob {
  std::filesystem::path input;
  std::filesystem::path output;  // the input itself when recoding in place
  bool in_place() const { return input == output; }
};

enum class Outcome {
  written,
  already_recoded,  // in place, and the file was already in the target form
};

// Buffers kept from one file to the next.
class Recoder {
 public:
  Recoder();
  ~Recoder();
  Recoder(const Recoder&) = delete;
  Recoder& operator=(const Recoder&) = delete;

  // Raises the core's errors (scripttext::Exception); a failed job leaves its
  // output as it was.
  Outcome recode_file(const RecodeJob& job);

 private:
  struct Buffers;
  bool is_already_recoded(const std::filesystem::path& file);
  void write_recoded(std::optional<scripttext::FileReader>& reader, const std::filesystem::path& input,
                     scripttext::ReplacementFile& output);
  [[noreturn]] void raise_encoding_error(const std::filesystem::path& input, ConversionFault fault);

  std::unique_ptr<Buffers> buffers_;
};

}  // namespace quorvane_cli
