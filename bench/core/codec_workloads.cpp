/*
 * Builds one corpus in UTF-8 and in UTF-16 with CR LF, and times our codec, ICU, iconv and a plain
 * copy on it. Each benchmark fetches the shared workload first, then selects a codec path if it
 * takes one, runs its loop over buffers allocated beforehand, and finally reports a rate in UTF-8
 * bytes. Only one corpus is kept at a time, so a reference to a workload ends when another kind is
 * requested. The functions at the end convert once into strings of their own and throw on failure,
 * for comparing outputs rather than timing them.
 */
#include "bench/core/codec_workloads.h"

#include <iconv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "scripttext/codec/utf8.h"

namespace quorvane::bench {
namespace {

// make_unique_for_overwrite leaves the memory unwritten, so the memset is what brings its pages in
// before anything is timed. It also restricts T to types that may be filled bytewise.
template <class T>
std::unique_ptr<T[]> touched_buffer(std::size_t count) {
  auto buffer = std::make_unique_for_overwrite<T[]>(count);
  std::memset(buffer.get(), 0, count * sizeof(T));
  return buffer;
}

// One iconv(3) conversion, open for the whole benchmark so that only converting is timed.
class IconvConverter {
 public:
  // iconv_open signals failure with -1, not null. When the constructor throws, the destructor does
  // not run, so iconv_close never receives that value.
  IconvConverter(const char* to, const char* from) : converter_(iconv_open(to, from)) {
    if (converter_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~IconvConverter() { iconv_close(converter_); }
  // A copy would close the same descriptor twice.
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  // The bytes written, or nothing when iconv stops early.
  [[nodiscard]] std::optional<std::size_t> convert(const char* in, std::size_t in_bytes, char* out,
                                                   std::size_t out_bytes) noexcept {
    // The cast only satisfies iconv's signature; the input is not written. in_bytes is a by-value
    // parameter and doubles as the count of input left.
    char* in_at = const_cast<char*>(in);
    char* out_at = out;
    std::size_t out_left = out_bytes;
    // Clears any state left by an earlier call, including one that stopped early, so a converter
    // can be reused after a failure.
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    // -1 covers ill-formed input, a sequence cut off at the end and an output buffer that is too
    // small; callers cannot tell these apart.
    if (iconv(converter_, &in_at, &in_bytes, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    // iconv reports only the room left, so the length is the difference: 100 bytes offered and 40
    // left means 60 written.
    return out_bytes - out_left;
  }

 private:
  iconv_t converter_;
};

void run_iconv(benchmark::State& state, const char* to, const char* from, const char* in,
               std::size_t in_bytes, char* out, std::size_t out_bytes) {
  // Opened before the loop and closed on leaving. If the conversion is not supported this throws
  // instead of marking the benchmark as skipped.
  IconvConverter converter(to, from);
  for (auto _ : state) {
    auto written = converter.convert(in, in_bytes, out, out_bytes);
    if (!written) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
}

}  // namespace

CodecWorkload& codec_workload(CorpusKind kind) {
  static std::map<CorpusKind, std::unique_ptr<CodecWorkload>> cache;
  if (auto found = cache.find(kind); found != cache.end()) return *found->second;
  // Drops the old corpus before allocating the next, so the two never take up memory together.
  cache.clear();
  auto load = std::make_unique<CodecWorkload>();
  load->utf8 = make_corpus(kind, kCodecCorpusBytes);
  load->utf16_out_units = scripttext::max_utf16_crlf_length(load->utf8.size());
  load->utf16_out = touched_buffer<char16_t>(load->utf16_out_units);
  // Uses the codec path active at the time. The benchmarks below call this function before
  // creating their CodecPathScope, so the workload is not built on the path being measured.
  const scripttext::ConversionResult decoded =
      scripttext::convert_utf8_to_utf16_crlf_strict(load->utf8, load->utf16_out.get());
  if (!decoded.ok()) throw std::runtime_error("the corpus is not well-formed UTF-8");
  // Copied out because decoding benchmarks and checks write over utf16_out, while encoding needs
  // this text intact.
  load->utf16.assign(load->utf16_out.get(), decoded.count);
  // The buffer takes both the encoded UTF-16 and the corpus rewritten with CR LF, so it needs the
  // larger of the two bounds.
  load->utf8_out_bytes = std::max(scripttext::max_utf8_length(load->utf16.size()),
                                  scripttext::max_utf8_crlf_length(load->utf8.size()));
  load->utf8_out = touched_buffer<char>(load->utf8_out_bytes);
  return *cache.emplace(kind, std::move(load)).first->second;
}

// Call it after the loop, when the iteration count is final. The UTF-8 size is used for encoding
// too, which keeps the rates of both directions comparable.
void count_utf8_bytes(benchmark::State& state, const CodecWorkload& load) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * load.utf8.size()));
}

// The loop does not test the result, since building the workload already throws for a corpus that
// is not well-formed.
void decode_ours(benchmark::State& state, CorpusKind kind, CodecPath path) {
  CodecWorkload& load = codec_workload(kind);
  CodecPathScope scope(path);
  for (auto _ : state) {
    auto result = scripttext::convert_utf8_to_utf16_crlf_strict(load.utf8, load.utf16_out.get());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  count_utf8_bytes(state, load);
}

// Validates and rewrites line breaks without passing through UTF-16, so its output goes to the
// UTF-8 buffer.
void decode_to_utf8_ours(benchmark::State& state, CorpusKind kind, CodecPath path) {
  CodecWorkload& load = codec_workload(kind);
  CodecPathScope scope(path);
  for (auto _ : state) {
    auto result = scripttext::convert_utf8_to_utf8_crlf_strict(load.utf8, load.utf8_out.get());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  count_utf8_bytes(state, load);
}

// Nothing is written to memory, so there is no ClobberMemory; consuming the result keeps the call
// in place.
void validate_ours(benchmark::State& state, CorpusKind kind, CodecPath path) {
  CodecWorkload& load = codec_workload(kind);
  CodecPathScope scope(path);
  for (auto _ : state) {
    auto result = scripttext::validate_utf8(load.utf8);
    benchmark::DoNotOptimize(result);
  }
  count_utf8_bytes(state, load);
}

void encode_ours(benchmark::State& state, CorpusKind kind, CodecPath path) {
  CodecWorkload& load = codec_workload(kind);
  CodecPathScope scope(path);
  for (auto _ : state) {
    auto bytes = scripttext::convert_utf16_to_utf8_replacing(load.utf16, load.utf8_out.get());
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
  }
  count_utf8_bytes(state, load);
}

void decode_icu(benchmark::State& state, CorpusKind kind) {
  CodecWorkload& load = codec_workload(kind);
  for (auto _ : state) {
    // Starts clean each time, because ICU skips its work when the status already holds an error.
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(load.utf16_out.get()), static_cast<int32_t>(load.utf16_out_units),
                  &length, load.utf8.data(), static_cast<int32_t>(load.utf8.size()), &status);
    if (U_FAILURE(status)) state.SkipWithError("u_strFromUTF8 failed");
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  count_utf8_bytes(state, load);
}

// Encodes the CR LF text, the same input encode_ours and encode_iconv get, so the encoders can be
// compared directly.
void encode_icu(benchmark::State& state, CorpusKind kind) {
  CodecWorkload& load = codec_workload(kind);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(load.utf8_out.get(), static_cast<int32_t>(load.utf8_out_bytes), &length,
                reinterpret_cast<const UChar*>(load.utf16.data()), static_cast<int32_t>(load.utf16.size()),
                &status);
    if (U_FAILURE(status)) state.SkipWithError("u_strToUTF8 failed");
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  count_utf8_bytes(state, load);
}

void decode_iconv(benchmark::State& state, CorpusKind kind) {
  CodecWorkload& load = codec_workload(kind);
  // iconv counts bytes on both sides, so the UTF-16 room is given as units times two. The LE form
  // writes no byte order mark ahead of the text.
  run_iconv(state, "UTF-16LE", "UTF-8", load.utf8.data(), load.utf8.size(),
            reinterpret_cast<char*>(load.utf16_out.get()), load.utf16_out_units * sizeof(char16_t));
  count_utf8_bytes(state, load);
}

void encode_iconv(benchmark::State& state, CorpusKind kind) {
  CodecWorkload& load = codec_workload(kind);
  run_iconv(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(load.utf16.data()),
            load.utf16.size() * sizeof(char16_t), load.utf8_out.get(), load.utf8_out_bytes);
  count_utf8_bytes(state, load);
}

// Shows how fast the corpus can be moved with no conversion, as a reference for the other rates.
void copy_memory(benchmark::State& state, CorpusKind kind) {
  CodecWorkload& load = codec_workload(kind);
  for (auto _ : state) {
    std::memcpy(load.utf8_out.get(), load.utf8.data(), load.utf8.size());
    benchmark::ClobberMemory();
  }
  count_utf8_bytes(state, load);
}

std::u16string decoded_by_icu(std::string_view utf8) {
  // One unit per input byte is enough: sequences of one to three bytes give one unit and four
  // bytes give two.
  std::u16string out(utf8.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("u_strFromUTF8 refused the corpus");
  // length is the number of units written, without a terminator. Text that fills the buffer
  // exactly raises only a warning, which U_FAILURE lets through.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string decoded_by_iconv(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');
  IconvConverter converter("UTF-16LE", "UTF-8");
  const auto written = converter.convert(utf8.data(), utf8.size(), reinterpret_cast<char*>(out.data()),
                                         out.size() * sizeof(char16_t));
  if (!written) throw std::runtime_error("iconv refused the corpus");
  // convert returns bytes, and the string is sized in units: 10 bytes written leave 5 units.
  out.resize(*written / sizeof(char16_t));
  return out;
}

std::string encoded_by_icu(std::u16string_view utf16) {
  // Sized by the codec's own upper bound for this many units, then cut to the length ICU reports.
  std::string out(scripttext::max_utf8_length(utf16.size()), '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
              reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("u_strToUTF8 refused the text");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string encoded_by_iconv(std::u16string_view utf16) {
  std::string out(scripttext::max_utf8_length(utf16.size()), '\0');
  IconvConverter converter("UTF-8", "UTF-16LE");
  // The input length is doubled into bytes, while the output is already counted in them, so the
  // result below needs no division.
  const auto written = converter.convert(reinterpret_cast<const char*>(utf16.data()),
                                         utf16.size() * sizeof(char16_t), out.data(), out.size());
  if (!written) throw std::runtime_error("iconv refused the text");
  out.resize(*written);
  return out;
}

}  // namespace quorvane::bench
