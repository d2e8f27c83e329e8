// Writes one generated corpus to a file: quorvane-make-corpus KIND BYTES OUT_FILE

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/corpus/corpus.h"

// Exits with 2 for bad arguments and 1 when the file cannot be written, so a calling script can
// tell them apart.
int main(int argc, char** argv) {
  using namespace quorvane::bench;
  if (argc != 4) {
    std::string kinds;
    for (CorpusKind kind : all_corpus_kinds) {
      if (!kinds.empty()) kinds += '|';
      kinds += to_string(kind);
    }
    std::fprintf(stderr, "usage: quorvane-make-corpus %s BYTES OUT_FILE\n", kinds.c_str());
    return 2;
  }
  const auto kind = corpus_kind_from_name(argv[1]);
  const std::string_view size_text = argv[2];
  std::size_t bytes = 0;
  const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), bytes);
  // from_chars stops at the first non-digit without an error: "20MB" gives 20 with `end` at the M,
  // so only the comparison with the end rejects it.
  if (!kind || error != std::errc{} || end != size_text.data() + size_text.size()) {
    std::fprintf(stderr, "quorvane-make-corpus: bad kind or size\n");
    return 2;
  }
  const std::string text = make_corpus(*kind, bytes);
  std::ofstream out(argv[3], std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // Tested after close, which flushes; a failed open shows up here too.
  if (!out) {
    std::fprintf(stderr, "quorvane-make-corpus: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
