// What detection adds to opening a legacy script: a 1 MB plugin source in a
// single-byte code page, read from the file and decoded, next to the same with
// detection before the decoding, and detection alone, in the same run.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/corpus/corpus.h"
#include "scripttext/detect/detect_encoding.h"
#include "scripttext/files/file_access.h"

namespace {

using quorvane::bench::CorpusKind;
using scripttext::TextEncoding;

constexpr std::size_t kFileBytes = std::size_t{1000} * 1000;

// Converts in a single iconv call, and throws when the descriptor cannot be opened or a character
// has no place in the target. The descriptor is closed before the result is checked, so that throw
// does not leak it.
[[nodiscard]] std::string recode(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  // iconv_open reports failure as (iconv_t)-1.
  if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    throw std::runtime_error("iconv cannot write the code page");
  }
  // The UTF-8 size is room enough for a single-byte target, where no character grows: и takes two
  // bytes in UTF-8 and one in windows-1251.
  std::string out(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("the corpus does not fit the code page");
  // iconv has lowered out_left by what it wrote, so the difference is the length of the converted
  // text.
  out.resize(out.size() - out_left);
  return out;
}

// A plugin source with Russian comments and strings, written to a file once.
struct LegacyFile {
  std::filesystem::path path;
  // Decoding buffer, sized once for the file and written over by each timed iteration.
  std::u16string text;
  ~LegacyFile() { std::filesystem::remove(path); }
};

// Builds the file at the first request for an encoding and hands out the same one afterwards. The
// static map owns it through a pointer, because destroying a copied LegacyFile would remove the
// file still in use; the files go when the map is destroyed at exit.
LegacyFile& legacy_file(TextEncoding encoding) {
  static std::map<TextEncoding, std::unique_ptr<LegacyFile>> files;
  if (auto found = files.find(encoding); found != files.end()) return *found->second;
  const std::string utf8 = quorvane::bench::make_corpus(CorpusKind::plugin_source, kFileBytes);
  const std::string bytes = recode(utf8, std::string(scripttext::encoding_name(encoding)).c_str());
  auto file = std::make_unique<LegacyFile>();
  file->path = std::filesystem::temp_directory_path() /
               ("quorvane-detect-bench-" + std::string(scripttext::encoding_name(encoding)) + ".sma");
  std::FILE* out = std::fopen(file->path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    throw std::runtime_error("cannot write the benchmark's file");
  }
  std::fclose(out);
  // Room for the most units these bytes can decode to, since decode_candidate is given a bare
  // pointer and no size.
  file->text.resize(scripttext::max_decoded_units(bytes.size()));
  return *files.emplace(encoding, std::move(file)).first->second;
}

void open_file(benchmark::State& state, TextEncoding encoding, bool detect) {
  LegacyFile& file = legacy_file(encoding);
  const scripttext::EncodingCandidate known{encoding, scripttext::EncodingCandidate::Kind::whole, 0};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reading stays inside the loop, so both variants time the read and the decoding and differ by
    // detection alone.
    const scripttext::FileBytes read = scripttext::read_whole_file(file.path);
    const std::string_view view = read.view();
    scripttext::EncodingCandidate candidate = known;
    if (detect) {
      const scripttext::Detection detection = scripttext::detect_encoding(view);
      // The order matters: the first candidate is looked at only once detection is sure. Another
      // answer ends the run as an error, since its time would describe decoding a different
      // encoding.
      if (!detection.sure || detection.candidates.front().encoding != encoding) {
        state.SkipWithError("detection is not sure of the file's code page");
        // SkipWithError does not leave the loop by itself.
        break;
      }
      candidate = detection.candidates.front();
    }
    const scripttext::DecodeResult result = scripttext::decode_candidate(candidate, view, file.text.data());
    benchmark::DoNotOptimize(result);
    bytes = view.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Reads the file once, before timing starts; read has to stay alive because view is taken from it.
void detect_only(benchmark::State& state, TextEncoding encoding) {
  LegacyFile& file = legacy_file(encoding);
  const scripttext::FileBytes read = scripttext::read_whole_file(file.path);
  const std::string_view view = read.view();
  for (auto _ : state) {
    const scripttext::Detection detection = scripttext::detect_encoding(view);
    benchmark::DoNotOptimize(detection.sure);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * view.size()));
}

void register_all() {
  for (const TextEncoding encoding :
       {TextEncoding::windows_1251, TextEncoding::koi8_r, TextEncoding::ibm866}) {
    const std::string name(scripttext::encoding_name(encoding));
    // The lambdas take encoding by value, since they run after register_all has returned.
    benchmark::RegisterBenchmark(("open_1MB/" + name + "/known_encoding").c_str(),
                                 [encoding](benchmark::State& state) { open_file(state, encoding, false); });
    benchmark::RegisterBenchmark(("open_1MB/" + name + "/detected").c_str(),
                                 [encoding](benchmark::State& state) { open_file(state, encoding, true); });
    benchmark::RegisterBenchmark(("detect_only_1MB/" + name).c_str(),
                                 [encoding](benchmark::State& state) { detect_only(state, encoding); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
