// Prints the detection of each file named on the command line, one line each:
//   path <TAB> sure|unsure|agree <TAB> candidate score, candidate score, ...
// The accuracy benchmark (run_accuracy.py) reads it.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "scripttext/detect/detect_encoding.h"

namespace {

[[nodiscard]] std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[nodiscard]] const char* verdict(const scripttext::Detection& detection) {
  if (detection.sure) return "sure";
  return detection.all_agree ? "agree" : "unsure";
}

}  // namespace

int main(int argc, char** argv) {
  for (int n = 1; n < argc; ++n) {
    const scripttext::Detection detection = scripttext::detect_encoding(read_all(argv[n]));
    std::cout << argv[n] << '\t' << verdict(detection) << '\t';
    const char* separator = "";
    for (const auto& candidate : detection.candidates) {
      std::cout << separator << scripttext::candidate_name(candidate) << ' ' << candidate.score;
      separator = ", ";
    }
    std::cout << '\n';
  }
  return 0;
}
