#include "scripttext/script/script_recoding.h"

#include <algorithm>
#include <cstring>

#include "scripttext/codec/utf8.h"
#include "scripttext/script/script_file.h"

namespace scripttext {
namespace {

constexpr std::size_t kLongestMark = 3;

[[nodiscard]] std::string_view signature() noexcept {
  return ScriptForm::kSignature;
}

[[nodiscard]] bool is_high_surrogate(char16_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

[[nodiscard]] char16_t utf16_unit(std::string_view bytes, std::size_t at, bool big_endian) noexcept {
  const auto first = static_cast<unsigned char>(bytes[at]);
  const auto second = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
}

[[nodiscard]] std::size_t utf16_piece_end(std::string_view bytes, bool big_endian) noexcept {
  for (std::size_t end = bytes.size() & ~std::size_t{1}; end >= 2; end -= 2) {
    const char16_t last = utf16_unit(bytes, end - 2, big_endian);
    if (last != u'\r' && !is_high_surrogate(last)) return end;
  }
  return 0;
}

// Where a piece that is not the last may end so that it decodes on its own
// exactly as within the whole: never inside a character, nor between the CR
// and the LF of one line break. 0 when `bytes` has no such place. `bytes`
// starts where the previous piece ended, which for UTF-16 is an even offset.
[[nodiscard]] std::size_t piece_end(std::string_view bytes, const EncodingCandidate& encoding) noexcept {
  const bool whole = encoding.kind == EncodingCandidate::Kind::whole;
  if (whole && (encoding.encoding == TextEncoding::utf16le || encoding.encoding == TextEncoding::utf16be)) {
    return utf16_piece_end(bytes, encoding.encoding == TextEncoding::utf16be);
  }
  if (whole && is_single_byte(encoding.encoding)) {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\r') --end;
    return end;
  }
  // In the multi-byte encodings, and in UTF-8, a byte up to 0x2F is never
  // part of a longer sequence. The next piece starts with ASCII, so it cannot
  // be taken for a file that starts with a signature either.
  for (std::size_t end = bytes.size() > 0 ? bytes.size() - 1 : 0; end > 0; --end) {
    const auto last = static_cast<unsigned char>(bytes[end - 1]);
    const auto next = static_cast<unsigned char>(bytes[end]);
    if (last <= 0x2F && last != '\r' && next < 0x80) return end;
  }
  return 0;
}

// The first `size` bytes of another source.
class PrefixSource final : public ScriptSource {
 public:
  PrefixSource(ScriptSource& source, std::uint64_t size) : source_(source), left_(size) {}
  [[nodiscard]] std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t got =
        source_.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)));
    left_ -= got;
    return got;
  }
  void restart() override {}  // never needed: the prefix is well-formed
  [[nodiscard]] const std::filesystem::path& name() const noexcept override { return source_.name(); }

 private:
  ScriptSource& source_;
  std::uint64_t left_;
};

// Counts lines and characters of a target form's text, after its signature.
class PositionSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    const std::size_t skipped = std::min(bytes.size(), signature_left_);
    signature_left_ -= skipped;
    counter_.feed(bytes.substr(skipped));
  }
  [[nodiscard]] TextPosition position() const noexcept { return counter_.position(); }

 private:
  std::size_t signature_left_ = signature().size();
  TextPositionCounter counter_;
};

// Whether a target form's text, after its signature, holds more than ASCII.
class BeyondAsciiSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    const std::size_t skipped = std::min(bytes.size(), signature_left_);
    signature_left_ -= skipped;
    if (!beyond_ascii_)
      beyond_ascii_ = std::ranges::any_of(bytes.substr(skipped), [](char c) { return (c & 0x80) != 0; });
  }
  [[nodiscard]] bool beyond_ascii() const noexcept { return beyond_ascii_; }

 private:
  std::size_t signature_left_ = signature().size();
  bool beyond_ascii_ = false;
};

}  // namespace

FileSource::FileSource(const FileLocation& file)
    : file_(file), reader_(std::in_place, file), state_(reader_->state()) {}

std::size_t FileSource::read(char* buffer, std::size_t size) {
  return reader_->read(buffer, size);
}

void FileSource::restart() {
  reader_.reset();
  reader_.emplace(file_);
}

std::size_t MemorySource::read(char* buffer, std::size_t size) {
  const std::size_t got = std::min(size, bytes_.size() - at_);
  if (got == 0) return 0;  // an empty file's bytes may have no address at all
  std::memcpy(buffer, bytes_.data() + at_, got);
  at_ += got;
  return got;
}

// Made as a path first needs them. A piece of a legacy encoding may need more
// room when no place to cut it turns up (see piece_end).
struct ScriptRecoder::Buffers {
  // Room for the longest mark at least, which is decided on the first piece.
  explicit Buffers(std::size_t piece_bytes) : piece(std::max(piece_bytes, kLongestMark)), capacity(piece) {}
  std::size_t piece;
  std::size_t capacity;
  std::unique_ptr<char[]> in = std::make_unique_for_overwrite<char[]>(capacity);
  std::unique_ptr<char[]> utf8_out;
  std::unique_ptr<char16_t[]> units;
  std::size_t units_capacity = 0;

  // A piece for the UTF-8 path, whose output room is made for one piece.
  [[nodiscard]] std::string_view read(ScriptSource& source) {
    return {in.get(), source.read(in.get(), piece)};
  }
  [[nodiscard]] char* normalized() {
    if (!utf8_out)
      utf8_out = std::make_unique_for_overwrite<char[]>(Utf8CrlfStreamNormalizer::max_output(piece));
    return utf8_out.get();
  }
  [[nodiscard]] char16_t* units_for(std::size_t bytes) {
    if (units_capacity < max_decoded_units(bytes)) {
      units_capacity = max_decoded_units(std::max(bytes, piece));
      units = std::make_unique_for_overwrite<char16_t[]>(units_capacity);
    }
    return units.get();
  }
  // Twice the room, keeping the first `held` bytes.
  void grow(std::size_t held) {
    auto grown = std::make_unique_for_overwrite<char[]>(2 * capacity);
    std::memcpy(grown.get(), in.get(), held);
    in = std::move(grown);
    capacity *= 2;
  }
};

ScriptRecoder::ScriptRecoder(std::size_t piece_bytes) : buffers_(std::make_unique<Buffers>(piece_bytes)) {}
ScriptRecoder::~ScriptRecoder() = default;

bool ScriptRecoder::is_in_target_form(ScriptSource& source, const EncodingCandidate& encoding) {
  if (!is_plain_utf8(encoding)) return false;
  Utf8CrlfStreamNormalizer normalizer;
  std::string_view chunk = buffers_->read(source);
  // The breaks are left to the normalizer, which changes nothing exactly where they are all CR LF.
  if (!ScriptForm{encoding, chunk.starts_with(ScriptForm::kSignature), {}}.faults().empty()) return false;
  ConversionResult result;
  for (; !chunk.empty(); chunk = buffers_->read(source)) {
    if (refuse_nul_ && chunk.find('\0') != std::string_view::npos) return false;
    result = normalizer.feed(chunk, buffers_->normalized());
    if (!result.ok() || normalizer.changed()) break;
  }
  if (result.ok() && !normalizer.changed()) result = normalizer.finish(buffers_->normalized());
  if (!result.ok()) stop_at(source, encoding, {result.count});
  return !normalizer.changed();
}

void ScriptRecoder::recode(ScriptSource& source, ByteSink& target, const EncodingCandidate& encoding) {
  if (const auto stop = recode_until_fault(source, target, encoding, refuse_nul_))
    stop_at(source, encoding, *stop);
}

void ScriptRecoder::stop_at(ScriptSource& source, const EncodingCandidate& encoding, Stop stop) {
  EncodingFault fault = locate_fault(source, encoding, stop.byte_offset);
  if (stop.nul) throw EBinaryData(source.name(), std::move(fault));
  throw EEncodingError(source.name(), std::move(fault));
}

ScriptReading ScriptRecoder::read_as(ScriptSource& source, const EncodingCandidate& requested) {
  if (!may_be_overruled(requested)) return {requested};
  char first[kLongestMark];
  const std::string_view first_bytes(first, source.read(first, sizeof first));
  source.restart();
  BeyondAsciiSink text;
  const bool utf8 = !recode_utf8(source, text, false).has_value();
  source.restart();
  const Utf8Evidence evidence = !utf8                 ? Utf8Evidence::ill_formed
                                : text.beyond_ascii() ? Utf8Evidence::beyond_ascii
                                                      : Utf8Evidence::ascii;
  return reading_for(requested, first_bytes, evidence);
}

EncodingFault ScriptRecoder::locate_fault(ScriptSource& source, const EncodingCandidate& encoding,
                                          std::uint64_t byte_offset) {
  source.restart();
  PrefixSource before_fault(source, byte_offset);
  PositionSink text;
  (void)recode_until_fault(before_fault, text, encoding, false);  // well-formed, up to the fault
  char byte = 0;
  (void)source.read(&byte, 1);
  return {candidate_name(encoding), static_cast<std::size_t>(byte_offset), text.position(),
          static_cast<unsigned char>(byte)};
}

std::optional<ScriptRecoder::Stop> ScriptRecoder::recode_until_fault(ScriptSource& source, ByteSink& target,
                                                                     const EncodingCandidate& encoding,
                                                                     bool refuse_nul) {
  return is_plain_utf8(encoding) ? recode_utf8(source, target, refuse_nul)
                                 : recode_in_pieces(source, target, encoding, refuse_nul);
}

// UTF-8 needs no decoding: the normaliser checks it and makes its breaks CR LF
// on the way through, and a signature already there passes through with it.
std::optional<ScriptRecoder::Stop> ScriptRecoder::recode_utf8(ScriptSource& source, ByteSink& target,
                                                              bool refuse_nul) {
  Utf8CrlfStreamNormalizer normalizer;
  char* const out = buffers_->normalized();
  std::string_view chunk = buffers_->read(source);
  if (GetBufferEncoding(chunk, TUTF8Encoding::UTF8()) == 0) target.write(signature());
  for (; !chunk.empty(); chunk = buffers_->read(source)) {
    const std::uint64_t chunk_offset = normalizer.bytes_fed();
    const std::size_t nul = refuse_nul ? chunk.find('\0') : std::string_view::npos;
    ConversionResult result = normalizer.feed(chunk.substr(0, nul), out);
    // A sequence cut short by the NUL is a fault before it.
    if (result.ok() && nul != std::string_view::npos) result = normalizer.finish(out);
    if (!result.ok()) return Stop{result.count};
    if (nul != std::string_view::npos) return Stop{chunk_offset + nul, true};
    target.write({out, result.count});
  }
  const ConversionResult result = normalizer.finish(out);
  if (!result.ok()) return Stop{result.count};
  target.write({out, result.count});
  return std::nullopt;
}

// Any other encoding is decoded a piece at a time, each cut where it decodes
// on its own, and encoded again as UTF-8.
std::optional<ScriptRecoder::Stop> ScriptRecoder::recode_in_pieces(ScriptSource& source, ByteSink& target,
                                                                   const EncodingCandidate& encoding,
                                                                   bool refuse_nul) {
  Buffers& buffers = *buffers_;
  target.write(signature());
  std::uint64_t consumed = 0;  // the file offset of the buffer's first byte
  std::size_t held = 0;
  bool ended = false;
  bool first = true;
  while (!ended || held > 0) {
    if (!ended) {
      const std::size_t wanted = buffers.capacity - held;
      const std::size_t got = source.read(buffers.in.get() + held, wanted);
      ended = got < wanted;
      held += got;
    }
    const std::string_view bytes(buffers.in.get(), held);
    const std::size_t mark = first ? mark_size(bytes, encoding) : 0;
    const std::size_t end = ended ? held : std::max(piece_end(bytes, encoding), mark);
    if (end == 0 && !ended) {
      buffers.grow(held);
      continue;
    }
    std::string_view text = bytes.substr(mark, end - mark);
    // Cut before it, a NUL needs no other place to cut: nothing before it can
    // be taken as part of it.
    const std::size_t nul = refuse_nul ? find_nul(text, encoding) : std::string_view::npos;
    text = text.substr(0, nul);
    char16_t* const units = buffers.units_for(text.size());
    const DecodeResult result = decode_script_text(encoding, text, units);
    if (!result.ok()) return Stop{consumed + mark + result.count};
    if (nul != std::string_view::npos) return Stop{consumed + mark + nul, true};
    write_utf8_text(target, {units, result.count});
    std::memmove(buffers.in.get(), buffers.in.get() + end, held - end);
    held -= end;
    consumed += end;
    first = false;
  }
  return std::nullopt;
}

}  // namespace scripttext
