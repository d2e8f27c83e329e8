#pragma once
// Recoding a script into the target form (the UTF-8 signature, then the text as
// UTF-8 with CR LF breaks) in pieces, so that memory does not grow with the
// file, under the rules of script_file.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "scripttext/detect/detect_encoding.h"
#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/script/script_file.h"

namespace scripttext {

// A script's bytes, read in pieces from the first.
class ScriptSource {
 public:
  virtual ~ScriptSource() = default;
  // Fills all of `size` bytes, or less once the source ends; 0 at its end.
  [[nodiscard]] virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Reads again from the first byte. Only placing a fault needs this.
  virtual void restart() = 0;
  // The name that messages give.
  [[nodiscard]] virtual const std::filesystem::path& name() const noexcept = 0;
};

// A file, through FileReader: EFOpenError when it cannot be opened or read.
// A pipe cannot be read again, so a fault in one is placed by what is left.
class FileSource final : public ScriptSource {
 public:
  explicit FileSource(const FileLocation& file);
  [[nodiscard]] std::size_t read(char* buffer, std::size_t size) override;
  void restart() override;
  [[nodiscard]] const std::filesystem::path& name() const noexcept override { return file_.name(); }
  // The file as it was first opened.
  [[nodiscard]] const FileState& state() const noexcept { return state_; }
  // Windows replaces no file that is still open for reading.
  void close() noexcept { reader_.reset(); }

 private:
  FileLocation file_;
  std::optional<FileReader> reader_;
  FileState state_;
};

// Bytes already in memory, which must outlive the source.
class MemorySource final : public ScriptSource {
 public:
  MemorySource(std::string_view bytes, const std::filesystem::path& name) : bytes_(bytes), name_(name) {}
  [[nodiscard]] std::size_t read(char* buffer, std::size_t size) override;
  void restart() override { at_ = 0; }
  [[nodiscard]] const std::filesystem::path& name() const noexcept override { return name_; }

 private:
  std::string_view bytes_;
  std::filesystem::path name_;
  std::size_t at_ = 0;
};

// Reads a source in an encoding, and writes its target form. Its buffers serve
// one file after another.
class ScriptRecoder {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  // Reads `piece_bytes` at a time: tests make pieces small, to cut text
  // everywhere.
  explicit ScriptRecoder(std::size_t piece_bytes = kPieceBytes);
  ~ScriptRecoder();
  ScriptRecoder(const ScriptRecoder&) = delete;
  ScriptRecoder& operator=(const ScriptRecoder&) = delete;

  // Whether a U+0000 in the text (see find_nul) stops reading with
  // EBinaryData, as a fault would. Off until asked for: a caller that was told
  // the encoding takes the text as it is.
  void refuse_nul(bool refuse) noexcept { refuse_nul_ = refuse; }

  // Whether the target form of the source, read as `encoding`, is the source
  // itself, read up to the first byte that recoding would change. Only a
  // UTF-8 source is looked at: one in any other encoding is taken to change,
  // and nor is one that holds a refused NUL: recoding it says whether a fault
  // comes first. Raises EEncodingError for a fault before that byte.
  [[nodiscard]] bool is_in_target_form(ScriptSource& source, const EncodingCandidate& encoding);

  // Writes the target form of the whole source, read as `encoding`, into
  // `target`, as it is decoded. Raises EEncodingError at the first fault
  // (EBinaryData when that is a refused NUL), once `target` has had
  // everything before it: nothing of the target may be kept until this
  // returns (ReplacementFile keeps nothing before commit()).
  void recode(ScriptSource& source, ByteSink& target, const EncodingCandidate& encoding);

  // The fault at `byte_offset` of a source, where decoding stopped: its line
  // and column, counted by decoding the source again up to there, and its byte.
  [[nodiscard]] EncodingFault locate_fault(ScriptSource& source, const EncodingCandidate& encoding,
                                           std::uint64_t byte_offset);

  // What the source is read as when `requested` is asked for, and why (see
  // reading_for). Only when the request may be overruled is the source read:
  // its first bytes, and then as UTF-8 up to its first fault, which in a
  // legacy file comes early. Leaves the source at its start.
  [[nodiscard]] ScriptReading read_as(ScriptSource& source, const EncodingCandidate& requested);

 private:
  struct Buffers;
  // Where reading stopped: at a fault, or at a NUL when they are refused.
  struct Stop {
    std::uint64_t byte_offset = 0;
    bool nul = false;
  };
  [[nodiscard]] std::optional<Stop> recode_utf8(ScriptSource& source, ByteSink& target, bool refuse_nul);
  [[nodiscard]] std::optional<Stop> recode_in_pieces(ScriptSource& source, ByteSink& target,
                                                     const EncodingCandidate& encoding, bool refuse_nul);
  [[nodiscard]] std::optional<Stop> recode_until_fault(ScriptSource& source, ByteSink& target,
                                                       const EncodingCandidate& encoding, bool refuse_nul);
  [[noreturn]] void stop_at(ScriptSource& source, const EncodingCandidate& encoding, Stop stop);

  std::unique_ptr<Buffers> buffers_;
  bool refuse_nul_ = false;
};

}  // namespace scripttext
