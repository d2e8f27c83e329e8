// The codec side by side with ICU and iconv on the generated corpora, its best
// path first and the slower ones after, for comparison.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/core/codec_workloads.h"

namespace {

using quorvane::bench::CodecPath;
using quorvane::bench::CorpusKind;

void register_all() {
  namespace qb = quorvane::bench;
  using scripttext::detail::codec_path_available;
  const CodecPath best = scripttext::detail::active_codec_path();
  for (CorpusKind kind : qb::all_corpus_kinds) {
    const std::string corpus(qb::to_string(kind));
    auto add = [&](const std::string& name, auto&& function, auto... arguments) {
      benchmark::RegisterBenchmark((name + "/" + corpus).c_str(), function, kind, arguments...)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("decode/ours", qb::decode_ours, best);
    add("decode/icu_u_strFromUTF8", qb::decode_icu);
    add("decode/iconv", qb::decode_iconv);
    add("encode/ours", qb::encode_ours, best);
    add("encode/icu_u_strToUTF8", qb::encode_icu);
    add("encode/iconv", qb::encode_iconv);
    add("validate/ours", qb::validate_ours, best);
    add("utf8_to_utf8_crlf/ours", qb::decode_to_utf8_ours, best);
    add("memcpy", qb::copy_memory);
    for (CodecPath path : scripttext::detail::all_codec_paths) {
      if (path == best || !codec_path_available(path)) continue;
      const std::string suffix(scripttext::detail::to_string(path));
      add("decode/ours_" + suffix, qb::decode_ours, path);
      add("encode/ours_" + suffix, qb::encode_ours, path);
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
