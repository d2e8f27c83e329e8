// The codec side by side with ICU and iconv on the generated corpora. Every
// rate counts the corpus's UTF-8 bytes, so rates compare across directions.
// Inputs and outputs are allocated and touched once, outside the timed loops.

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/corpus/corpus.h"
#include "scripttext/utf8.h"
#include "scripttext/utf8_internal.h"

namespace {

using quorvane::bench::CorpusKind;
using scripttext::detail::CodecPath;

// 100,000,000 bytes. ICU takes lengths as int32_t, so a much larger corpus would no longer survive
// the casts in the ICU benchmarks, whose buffers are larger still.
constexpr std::size_t corpus_bytes = 100 * 1000 * 1000;

// One corpus in both forms, and output room for every direction.
struct Workload {
  // The input for decoding, validating and copying, and the size that count_bytes uses for every
  // direction.
  std::string utf8;
  std::u16string utf16;  // the decoded text, with CR LF: what encoding starts from
  // Overwritten by each decode benchmark, whichever side runs it, so nothing may rely on its
  // contents between benchmarks.
  std::unique_ptr<char16_t[]> utf16_out;
  // Shared in the same way by encoding, the UTF-8 to UTF-8 conversion and the plain copy.
  std::unique_ptr<char[]> utf8_out;
  std::size_t utf16_out_units = 0;
  std::size_t utf8_out_bytes = 0;
};

// Allocates without initializing and then writes every byte once, so that page faults happen here
// and not in a timed loop. The memset limits T to plain types such as the character types used
// here.
template <class T>
std::unique_ptr<T[]> touched_buffer(std::size_t count) {
  auto buffer = std::make_unique_for_overwrite<T[]>(count);
  std::memset(buffer.get(), 0, count * sizeof(T));
  return buffer;
}

// Holds one corpus at a time: the benchmarks run corpus by corpus.
Workload& workload(CorpusKind kind) {
  static std::map<CorpusKind, std::unique_ptr<Workload>> cache;
  if (auto found = cache.find(kind); found != cache.end()) return *found->second;
  // Frees the previous corpus before the next is built, which keeps peak memory to one workload. A
  // reference obtained earlier for another kind is dangling from here on.
  cache.clear();
  auto load = std::make_unique<Workload>();
  load->utf8 = quorvane::bench::make_corpus(kind, corpus_bytes);
  load->utf16_out_units = scripttext::max_utf16_crlf_length(load->utf8.size());
  load->utf16_out = touched_buffer<char16_t>(load->utf16_out_units);
  // Runs on whichever codec path is active. The benchmarks fetch their workload before opening a
  // PathScope, so this preparation does not use the path they are about to measure.
  const scripttext::ConversionResult decoded =
      scripttext::convert_utf8_to_utf16_crlf_strict(load->utf8, load->utf16_out.get());
  if (!decoded.ok()) throw std::runtime_error("the corpus is not well-formed UTF-8");
  // A copy, because the decode benchmarks write over utf16_out while the encoders need their input
  // unchanged.
  load->utf16.assign(load->utf16_out.get(), decoded.count);
  // One buffer serves two conversions with different bounds, from UTF-16 and from UTF-8 with
  // breaks added, so it takes the larger.
  load->utf8_out_bytes = std::max(scripttext::max_utf8_length(load->utf16.size()),
                                  scripttext::max_utf8_crlf_length(load->utf8.size()));
  load->utf8_out = touched_buffer<char>(load->utf8_out_bytes);
  return *cache.emplace(kind, std::move(load)).first->second;
}

// Encoding also counts the UTF-8 corpus and not what it writes: "a\nb" counts as 3 bytes though
// its CR LF form encodes to 4.
void count_bytes(benchmark::State& state, const Workload& load) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * load.utf8.size()));
}

// Runs `body` on the chosen codec path, then puts the best one back.
class PathScope {
 public:
  // The member initializer reads the current path before the body changes it; the other order
  // would save the path just chosen.
  explicit PathScope(CodecPath path) : saved_(scripttext::detail::active_codec_path()) {
    scripttext::detail::use_codec_path(path);
  }
  // Runs on every way out of the benchmark, an exception included.
  ~PathScope() { scripttext::detail::use_codec_path(saved_); }

 private:
  CodecPath saved_;
};

void decode_ours(benchmark::State& state, CorpusKind kind, CodecPath path) {
  Workload& load = workload(kind);
  PathScope scope(path);
  for (auto _ : state) {
    // The result is not tested in the loop: workload() has already thrown if this corpus does not
    // decode.
    auto result = scripttext::convert_utf8_to_utf16_crlf_strict(load.utf8, load.utf16_out.get());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  count_bytes(state, load);
}

void decode_icu(benchmark::State& state, CorpusKind kind) {
  Workload& load = workload(kind);
  for (auto _ : state) {
    // A fresh status for each call, since ICU does nothing when handed one that already holds an
    // error.
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(load.utf16_out.get()), static_cast<int32_t>(load.utf16_out_units),
                  &length, load.utf8.data(), static_cast<int32_t>(load.utf8.size()), &status);
    // U_FAILURE ignores warnings, such as the one for output that fills the buffer with no room
    // for a terminator. A buffer that is too small does count as failure.
    if (U_FAILURE(status)) state.SkipWithError("u_strFromUTF8 failed");
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  count_bytes(state, load);
}

// Serves both directions. Sizes are in bytes, so callers with UTF-16 on either side multiply their
// unit counts by sizeof(char16_t).
void run_iconv(benchmark::State& state, const char* to, const char* from, const char* in,
               std::size_t in_bytes, char* out, std::size_t out_bytes) {
  // Opened once outside the loop, so the cost of looking up the conversion is not timed.
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) {
    // iconv's interface wants a non-const pointer, though it does not write to the input. The four
    // variables are reset each time because iconv moves them along.
    char* in_at = const_cast<char*>(in);
    std::size_t in_left = in_bytes;
    char* out_at = out;
    std::size_t out_left = out_bytes;
    // Returns the converter to its initial state, so that one iteration cannot affect the next.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
      state.SkipWithError("iconv failed");
    }
    benchmark::DoNotOptimize(out_at);
    benchmark::ClobberMemory();
  }
  iconv_close(converter);
}

void decode_iconv(benchmark::State& state, CorpusKind kind) {
  Workload& load = workload(kind);
  run_iconv(state, "UTF-16LE", "UTF-8", load.utf8.data(), load.utf8.size(),
            reinterpret_cast<char*>(load.utf16_out.get()), load.utf16_out_units * sizeof(char16_t));
  count_bytes(state, load);
}

void encode_ours(benchmark::State& state, CorpusKind kind, CodecPath path) {
  Workload& load = workload(kind);
  PathScope scope(path);
  for (auto _ : state) {
    auto bytes = scripttext::convert_utf16_to_utf8_replacing(load.utf16, load.utf8_out.get());
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
  }
  count_bytes(state, load);
}

void encode_icu(benchmark::State& state, CorpusKind kind) {
  Workload& load = workload(kind);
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
  count_bytes(state, load);
}

void encode_iconv(benchmark::State& state, CorpusKind kind) {
  Workload& load = workload(kind);
  run_iconv(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(load.utf16.data()),
            load.utf16.size() * sizeof(char16_t), load.utf8_out.get(), load.utf8_out_bytes);
  count_bytes(state, load);
}

// Opens no PathScope and so measures the path already active, as normalize_utf8_ours does too.
// With no output buffer to write, keeping the result alive is enough to stop the call being
// removed.
void validate_ours(benchmark::State& state, CorpusKind kind) {
  Workload& load = workload(kind);
  for (auto _ : state) {
    auto result = scripttext::validate_utf8(load.utf8);
    benchmark::DoNotOptimize(result);
  }
  count_bytes(state, load);
}

void normalize_utf8_ours(benchmark::State& state, CorpusKind kind) {
  Workload& load = workload(kind);
  for (auto _ : state) {
    auto result = scripttext::convert_utf8_to_utf8_crlf_strict(load.utf8, load.utf8_out.get());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  count_bytes(state, load);
}

// A yardstick for the other rates: the same input bytes moved with no conversion at all.
// ClobberMemory makes the compiler treat the copied bytes as read, so the copy is not dropped.
void copy_memory(benchmark::State& state, CorpusKind kind) {
  Workload& load = workload(kind);
  for (auto _ : state) {
    std::memcpy(load.utf8_out.get(), load.utf8.data(), load.utf8.size());
    benchmark::ClobberMemory();
  }
  count_bytes(state, load);
}

void register_all() {
  using scripttext::detail::codec_path_available;
  // Read at registration, before any benchmark has switched paths.
  const CodecPath best = scripttext::detail::active_codec_path();
  for (CorpusKind kind : quorvane::bench::all_corpus_kinds) {
    const std::string corpus(quorvane::bench::to_string(kind));
    // Appends the corpus to the name, as in "decode/iconv/" plus the corpus, and passes on a codec
    // path only where the function takes one.
    auto add = [&](const std::string& name, auto&& function, auto... arguments) {
      benchmark::RegisterBenchmark((name + "/" + corpus).c_str(), function, kind, arguments...)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("decode/ours", decode_ours, best);
    add("decode/icu_u_strFromUTF8", decode_icu);
    add("decode/iconv", decode_iconv);
    add("encode/ours", encode_ours, best);
    add("encode/icu_u_strToUTF8", encode_icu);
    add("encode/iconv", encode_iconv);
    add("validate/ours", validate_ours);
    add("utf8_to_utf8_crlf/ours", normalize_utf8_ours);
    add("memcpy", copy_memory);
    // The slower instruction-set paths, for comparison.
    for (CodecPath path : {CodecPath::avx2, CodecPath::sse41, CodecPath::sse2, CodecPath::portable}) {
      // The best path already has the plain "ours" name. If it is avx2, only those of sse41, sse2
      // and portable that can run here are added with a suffix.
      if (path == best || !codec_path_available(path)) continue;
      const std::string suffix(scripttext::detail::to_string(path));
      add("decode/ours_" + suffix, decode_ours, path);
      add("encode/ours_" + suffix, encode_ours, path);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  // True when a flag is left that the library did not recognize; the program then stops before
  // measuring anything.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
