// Decoding a single-byte code page (windows-1251) into the editor's text,
// side by side with glibc's iconv and ICU on the same bytes in the same run.
// The peers only decode; ours also writes every line break as CR LF. Rates
// count the input bytes.

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/core/codec_path_scope.h"
#include "bench/corpus/corpus.h"
#include "scripttext/codec/utf8_internal.h"
#include "scripttext/encodings/text_encoding.h"

namespace {

using quorvane::bench::CodecPathScope;
using quorvane::bench::CorpusKind;
using scripttext::detail::CodecPath;

// The realistic script (mostly ASCII, Russian comments and strings) and the
// letter-heavy text.
constexpr CorpusKind kCorpora[] = {CorpusKind::plugin_source, CorpusKind::cyrillic_prose};
// 1 MiB and 32 MiB. register_all names them with size >> 20, giving 1MB and 32MB, so a size that
// is not a multiple of 1 << 20 would be rounded down in the name.
constexpr std::size_t kSizes[] = {std::size_t{1} << 20, std::size_t{32} << 20};

// What iconv_open returns when it fails.
iconv_t iconv_failed() {
  return reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
}

// Every other line break made CR LF, as files edited on both systems have them.
std::string with_mixed_breaks(const std::string& text) {
  std::string out;
  // Only every second break gains a CR, so this room is enough without growing while the text has
  // at most one line break per 16 bytes.
  out.reserve(text.size() + text.size() / 32);
  bool crlf = false;
  for (const char c : text) {
    if (c == '\n') {
      // The first break stays a bare LF and the second gains a CR: "a\nb\nc\n" becomes
      // "a\nb\r\nc\n".
      if (crlf) out += '\r';
      crlf = !crlf;
    }
    out += c;
  }
  return out;
}

std::string to_windows_1251(const std::string& utf8) {
  iconv_t converter = iconv_open("CP1251//TRANSLIT", "UTF-8");
  if (converter == iconv_failed()) throw std::runtime_error("iconv_open failed");
  // One output byte per input byte: a Cyrillic letter shrinks from two bytes to one. Should
  // substitutions ever use up the room, iconv returns -1 and the throw below follows.
  std::string out(utf8.size(), '\0');
  char* in_at = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  // A positive result counts characters converted irreversibly, which //TRANSLIT allows, so only
  // -1 is treated as failure.
  const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  // Closed before the result is tested, so that the throw does not leak the converter.
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1))
    throw std::runtime_error("the corpus does not fit windows-1251");
  out.resize(out.size() - out_left);
  return out;
}

struct Workload {
  std::string bytes;
  std::unique_ptr<char16_t[]> out;
  std::size_t out_units = 0;
};

// The reference stays valid only until a call with another kind or size, which empties the cache.
// Registration groups the benchmarks by corpus and size, so in that order each workload is built
// once.
Workload& workload(CorpusKind kind, std::size_t size) {
  static std::map<std::pair<CorpusKind, std::size_t>, std::unique_ptr<Workload>> cache;
  const auto key = std::make_pair(kind, size);
  if (auto found = cache.find(key); found != cache.end()) return *found->second;
  // Emptied before the next workload is built, so that two large ones are not in memory together.
  cache.clear();
  auto load = std::make_unique<Workload>();
  // Three times the size is requested because letters shrink: for 1 MiB, 3 MiB of two-byte letters
  // would still give 1.5 MiB, so the resize below cuts the text rather than padding it with zeros.
  load->bytes = to_windows_1251(with_mixed_breaks(quorvane::bench::make_corpus(kind, 3 * size)));
  load->bytes.resize(size);
  load->out_units = scripttext::max_decoded_units(load->bytes.size());
  load->out = std::make_unique_for_overwrite<char16_t[]>(load->out_units);
  // Writing the whole buffer here makes the system map its pages now, not during the first timed
  // iteration.
  std::memset(load->out.get(), 0, load->out_units * sizeof(char16_t));
  return *cache.emplace(key, std::move(load)).first->second;
}

// Must follow the timed loop: before it starts, state.iterations() is still zero.
void count_bytes(benchmark::State& state, const Workload& load) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * load.bytes.size()));
}

void decode_ours(benchmark::State& state, CorpusKind kind, std::size_t size, CodecPath path) {
  Workload& load = workload(kind, size);
  CodecPathScope scope(path);
  for (auto _ : state) {
    auto result =
        scripttext::decode_to_utf16_crlf(scripttext::TextEncoding::windows_1251, load.bytes, load.out.get());
    if (!result.ok()) state.SkipWithError("the corpus does not decode");
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  count_bytes(state, load);
}

void decode_iconv(benchmark::State& state, CorpusKind kind, std::size_t size) {
  Workload& load = workload(kind, size);
  iconv_t converter = iconv_open("UTF-16LE", "CP1251");
  if (converter == iconv_failed()) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so they are set afresh for each
    // iteration; otherwise the second one would have no input left.
    char* in_at = load.bytes.data();
    std::size_t in_left = load.bytes.size();
    char* out_at = reinterpret_cast<char*>(load.out.get());
    std::size_t out_left = load.out_units * sizeof(char16_t);
    // A call without input puts the converter back in its initial state.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
      state.SkipWithError("iconv failed");
    }
    benchmark::DoNotOptimize(out_at);
    benchmark::ClobberMemory();
  }
  iconv_close(converter);
  count_bytes(state, load);
}

void decode_icu(benchmark::State& state, CorpusKind kind, std::size_t size) {
  Workload& load = workload(kind, size);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-1251", &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("ucnv_open failed");
    return;
  }
  for (auto _ : state) {
    // ICU functions return at once when the status passed in already holds an error, so it is
    // cleared each time.
    status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(load.out.get()),
                                         static_cast<int32_t>(load.out_units), load.bytes.data(),
                                         static_cast<int32_t>(load.bytes.size()), &status);
    if (U_FAILURE(status)) state.SkipWithError("ucnv_toUChars failed");
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  ucnv_close(converter);
  count_bytes(state, load);
}

void register_all() {
  using scripttext::detail::codec_path_available;
  for (const CorpusKind kind : kCorpora) {
    for (const std::size_t size : kSizes) {
      // Appended piece by piece: GCC 12 warns wrongly about a chain of + (its bug 105329).
      std::string suffix = "/";
      suffix.append(quorvane::bench::to_string(kind))
          .append("/")
          .append(std::to_string(size >> 20))
          .append("MB");
      // The pack is empty for the peers and holds the codec path for our decoder, so one lambda
      // registers both signatures.
      auto add = [&](const std::string& name, auto&& function, auto... arguments) {
        benchmark::RegisterBenchmark((name + suffix).c_str(), function, kind, size, arguments...)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      };
      for (const CodecPath path : scripttext::detail::all_codec_paths) {
        // A path this processor cannot run is left out of the results.
        if (!codec_path_available(path)) continue;
        add("windows-1251/ours_" + std::string(scripttext::detail::to_string(path)), decode_ours, path);
      }
      add("windows-1251/iconv", decode_iconv);
      add("windows-1251/icu_ucnv", decode_icu);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
