// The codec beside simdutf, ICU and iconv in one process and one run. Debian
// packages no simdutf, but node links one in and exports its C++ symbols, so
// this is a node module (loaded with process.dlopen) that calls node's copy.
// Before anything is timed, every side converts the same corpus and each
// output is held to ours; only then are the benchmarks registered and run.

#define NAPI_VERSION 8
#include <benchmark/benchmark.h>
#include <node_api.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/core/codec_workloads.h"
#include "scripttext/codec/utf8.h"

// The few parts of simdutf's interface this run calls, declared from its
// published signatures; node resolves them when it loads the module.
namespace simdutf {

// Declares no data members, so it does not describe the real object's size. Use it only through
// the pointers simdutf hands out, and never create or copy one.
class implementation {
 public:
  [[nodiscard]] std::string name() const;
  [[nodiscard]] bool supported_by_runtime_system() const;
};

namespace internal {

// begin and end are all that the range-for in find_peers needs; each element is a pointer to an
// implementation.
class available_implementation_list {
 public:
  [[nodiscard]] const implementation* const* begin() const noexcept;
  [[nodiscard]] const implementation* const* end() const noexcept;
};

// The active implementation is one atomic pointer; assigning it is simdutf's own
// way of choosing another.
template <class T>
class atomic_ptr {
 public:
  // Accessed directly inside node's object, so its type and position must match what node was
  // built with.
  std::atomic<T*> pointer;
};

}  // namespace internal

[[nodiscard]] const internal::available_implementation_list& get_available_implementations();
[[nodiscard]] internal::atomic_ptr<const implementation>& get_active_implementation();
// The linker matches these functions by namespace, name and parameter types, so a changed
// parameter shows up as an unresolved symbol. The return type is not part of the symbol, and a
// wrong one would go unnoticed.
[[nodiscard]] std::size_t convert_utf8_to_utf16le(const char* in, std::size_t length, char16_t* out) noexcept;
[[nodiscard]] bool validate_utf8(const char* in, std::size_t length) noexcept;
// A fault's kind (0: none) and the offset of the sequence it is in.
struct result {
  int error;
  std::size_t count;
};
[[nodiscard]] result validate_utf8_with_errors(const char* in, std::size_t length) noexcept;
[[nodiscard]] std::size_t convert_utf16le_to_utf8(const char16_t* in, std::size_t length, char* out) noexcept;

}  // namespace simdutf

namespace {

namespace qb = quorvane::bench;
using qb::CodecPath;
using qb::CorpusKind;
using scripttext::detail::all_codec_paths;
using scripttext::detail::codec_path_available;

// The pointer refers to an object inside node's copy of simdutf: it is not owned here and must not
// be deleted.
struct Peer {
  std::string name;
  const simdutf::implementation* implementation;
};

// What simdutf offers on this processor, and the one it picks itself.
struct Peers {
  std::vector<Peer> implementations;
  std::string chosen;
};

// A reference to the library's own pointer, not a copy. Storing to it changes the implementation
// for all simdutf calls that go through it in this process, node's own included, which is why
// PeerScope restores it.
[[nodiscard]] std::atomic<const simdutf::implementation*>& active_peer() {
  return simdutf::get_active_implementation().pointer;
}

Peers find_peers() {
  // Its first call settles the pick; until then the pointer is a stand-in.
  [[maybe_unused]] const bool settled = simdutf::validate_utf8("", 0);
  Peers peers;
  // Read after the call above, so this is the name of simdutf's own pick for this processor.
  peers.chosen = active_peer().load()->name();
  for (const simdutf::implementation* implementation : simdutf::get_available_implementations()) {
    // The list may hold implementations whose instructions this processor lacks; running one of
    // those could end the process, so they are dropped here.
    if (implementation->supported_by_runtime_system())
      peers.implementations.push_back({implementation->name(), implementation});
  }
  return peers;
}

// Runs a scope on one of simdutf's implementations, then puts its own pick back.
class PeerScope {
 public:
  // exchange installs the new pointer and returns the old one in a single step, so the value saved
  // is exactly the one replaced.
  explicit PeerScope(const simdutf::implementation* chosen) : saved_(active_peer().exchange(chosen)) {}
  ~PeerScope() { active_peer().store(saved_); }
  // A copy would restore the saved pointer a second time, possibly in the middle of another scope.
  PeerScope(const PeerScope&) = delete;
  PeerScope& operator=(const PeerScope&) = delete;

 private:
  const simdutf::implementation* saved_;
};

// Every line break as CR LF, as our codec writes it: what a peer's plain conversion is compared after.
template <class Char>
std::basic_string<Char> with_crlf(std::basic_string_view<Char> text) {
  // Lone LF and lone CR both become CR LF, and an existing CR LF is kept: "a\nb\rc\r\n" gives
  // "a\r\nb\r\nc\r\n".
  std::basic_string<Char> out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both tests look at neighbours in the input, not in the output. In an existing CR LF the CR
    // sees the LF after it and the LF sees the CR before it, so neither adds anything.
    if (text[i] == Char('\n') && (i == 0 || text[i - 1] != Char('\r'))) out += Char('\r');
    out += text[i];
    if (text[i] == Char('\r') && (i + 1 == text.size() || text[i + 1] != Char('\n'))) out += Char('\n');
  }
  return out;
}

template <class Char>
void require_same(std::basic_string_view<Char> got, std::basic_string_view<Char> expected,
                  const std::string& what) {
  if (got == expected) return;
  // With both ends given, mismatch stops at the shorter text. If 10 units match the start of an
  // expected 12, the message names unit 10 and shows 10 against 12.
  const auto [at, ignored] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  throw std::runtime_error(what + ": output differs from ours at unit " + std::to_string(at - got.begin()) +
                           " (" + std::to_string(got.size()) + " units against " +
                           std::to_string(expected.size()) + ")");
}

void require(bool holds, const std::string& what) {
  if (!holds) throw std::runtime_error(what);
}

// The workload's output buffers are free until the benchmarks run.
void check_ours(qb::CodecWorkload& load, std::u16string_view decoded, std::string_view normalized,
                const std::string& where) {
  // Both buffers are reused for each path and operation, so every result must be compared before
  // the next conversion writes over it.
  char16_t* const utf16 = load.utf16_out.get();
  char* const utf8 = load.utf8_out.get();
  for (CodecPath path : all_codec_paths) {
    if (!codec_path_available(path)) continue;
    // Restored at the end of each turn, also when a check throws.
    const qb::CodecPathScope scope(path);
    const std::string who = where + "ours_" + std::string(scripttext::detail::to_string(path));
    const auto to_utf16 = scripttext::convert_utf8_to_utf16_crlf_strict(load.utf8, utf16);
    require(to_utf16.ok(), who + " decode refused the corpus");
    // The count limits the view to what was written; the rest of the buffer holds leftovers from
    // earlier conversions.
    require_same<char16_t>({utf16, to_utf16.count}, decoded, who + " decode");
    const auto to_utf8 = scripttext::convert_utf8_to_utf8_crlf_strict(load.utf8, utf8);
    require(to_utf8.ok(), who + " decode to UTF-8 refused the corpus");
    require_same<char>({utf8, to_utf8.count}, normalized, who + " decode to UTF-8");
    require(scripttext::validate_utf8(load.utf8).ok(), who + " validate refused the corpus");
    // Starts from the prepared load.utf16, not from the decode above, so the two directions are
    // checked independently.
    const std::size_t encoded = scripttext::convert_utf16_to_utf8_replacing(load.utf16, utf8);
    require_same<char>({utf8, encoded}, normalized, who + " encode");
  }
}

void check_simdutf(qb::CodecWorkload& load, const Peers& peers, std::u16string_view decoded,
                   std::string_view normalized, const std::string& where) {
  char16_t* const utf16 = load.utf16_out.get();
  char* const utf8 = load.utf8_out.get();
  for (const Peer& peer : peers.implementations) {
    // All simdutf calls in this turn go through the pointer set here.
    const PeerScope scope(peer.implementation);
    const std::string who = where + "simdutf_" + peer.name;
    // Confirms that the switch took effect; otherwise the results would be credited to the wrong
    // implementation.
    require(active_peer().load()->name() == peer.name, who + " could not be chosen");
    const std::size_t units = simdutf::convert_utf8_to_utf16le(load.utf8.data(), load.utf8.size(), utf16);
    // The conversion returns 0 units for ill-formed input. An empty corpus would also give 0 and
    // be reported as refused.
    require(units != 0, who + " decode refused the corpus");
    // simdutf keeps line breaks as they are, so its output gets CR LF before the comparison. The
    // encode check below needs no such step, because load.utf16 already has CR LF.
    require_same<char16_t>(with_crlf<char16_t>({utf16, units}), decoded, who + " decode");
    require(simdutf::validate_utf8(load.utf8.data(), load.utf8.size()), who + " validate refused the corpus");
    const std::size_t bytes = simdutf::convert_utf16le_to_utf8(load.utf16.data(), load.utf16.size(), utf8);
    require_same<char>({utf8, bytes}, normalized, who + " encode");
  }
}

void check_icu_and_iconv(const qb::CodecWorkload& load, std::u16string_view decoded,
                         std::string_view normalized, const std::string& where) {
  // These helpers return strings of their own, so the workload stays untouched and can be const.
  // Char is spelled out because it cannot be deduced from a std::u16string argument.
  require_same<char16_t>(with_crlf<char16_t>(qb::decoded_by_icu(load.utf8)), decoded, where + "icu decode");
  require_same<char16_t>(with_crlf<char16_t>(qb::decoded_by_iconv(load.utf8)), decoded,
                         where + "iconv decode");
  require_same<char>(qb::encoded_by_icu(load.utf16), normalized, where + "icu encode");
  require_same<char>(qb::encoded_by_iconv(load.utf16), normalized, where + "iconv encode");
}

// Each kind of ill-formed sequence, put into the corpus at a character's start: every side must refuse
// it, and place it there.
void check_faults(std::string_view corpus, const Peers& peers, const std::string& where) {
  static constexpr std::string_view kFaults[] = {"\x80",         "\xE4\xB8",         "\xC0\xAF",
                                                 "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  // At most 65,536 bytes. The cut may split the last character, but that damage lies after the
  // inserted fault, and validators report the first one.
  std::string sample(corpus.substr(0, std::min<std::size_t>(corpus.size(), 1 << 16)));
  // Starts in the middle and steps back over continuation bytes, those of the form 10xxxxxx. On
  // the second byte of a two-byte letter it moves back one. The text before the fault is then
  // complete, and the byte after it cannot continue the fault.
  std::size_t at = sample.size() / 2;
  while (at > 0 && (static_cast<unsigned char>(sample[at]) & 0xC0) == 0x80) --at;
  // A byte of UTF-8 gives at most one UTF-16 unit, and a line break may double to CR LF, hence
  // twice the size. The extra 16 cover the inserted bytes: a full sample gets 131,088 units.
  std::vector<char16_t> utf16(2 * sample.size() + 16);
  for (std::string_view fault : kFaults) {
    // A fresh copy for each fault, so the faults do not add up and the offset stays right.
    std::string damaged = sample;
    damaged.insert(at, fault);
    for (CodecPath path : all_codec_paths) {
      if (!codec_path_available(path)) continue;
      const qb::CodecPathScope scope(path);
      const std::string who = where + "ours_" + std::string(scripttext::detail::to_string(path));
      // For refused input, count is the offset of the fault, which must be where it was inserted.
      require(scripttext::validate_utf8(damaged).count == at, who + " validate placed a fault elsewhere");
      require(!scripttext::convert_utf8_to_utf16_crlf_strict(damaged, utf16.data()).ok(),
              who + " decode took a damaged corpus");
    }
    for (const Peer& peer : peers.implementations) {
      const PeerScope scope(peer.implementation);
      const std::string who = where + "simdutf_" + peer.name;
      require(!simdutf::validate_utf8(damaged.data(), damaged.size()),
              who + " validate took a damaged corpus");
      // The plain validator only says yes or no, so this second call is needed to check the
      // position.
      const simdutf::result found = simdutf::validate_utf8_with_errors(damaged.data(), damaged.size());
      require(found.error != 0 && found.count == at, who + " validate placed a fault elsewhere");
      require(simdutf::convert_utf8_to_utf16le(damaged.data(), damaged.size(), utf16.data()) == 0,
              who + " decode took a damaged corpus");
    }
  }
}

// The same bytes through every side, before any is timed.
void check_agreement(const Peers& peers) {
  for (CorpusKind kind : qb::all_corpus_kinds) {
    // Asking for the next kind frees this workload, so the references and views taken from it must
    // not outlive this turn of the loop.
    qb::CodecWorkload& load = qb::codec_workload(kind);
    const std::string where = std::string(qb::to_string(kind)) + ": ";
    // Made from the raw corpus by with_crlf, without our codec, so it is an independent
    // expectation. load.utf16 does come from our decoder, and the peers' decodes are what confirm
    // it.
    const std::string normalized = with_crlf<char>(load.utf8);
    check_ours(load, load.utf16, normalized, where);
    check_simdutf(load, peers, load.utf16, normalized, where);
    check_icu_and_iconv(load, load.utf16, normalized, where);
    check_faults(load.utf8, peers, where);
    std::fprintf(stderr, "%s: every side agrees on %zu bytes\n", std::string(qb::to_string(kind)).c_str(),
                 load.utf8.size());
  }
}

// Measures plain conversion, without the CR LF step that ours includes; with_crlf is applied only
// in the checks. The return value is not tested here, as check_agreement has already run this
// conversion.
void decode_simdutf(benchmark::State& state, CorpusKind kind, const simdutf::implementation* implementation) {
  qb::CodecWorkload& load = qb::codec_workload(kind);
  const PeerScope scope(implementation);
  for (auto _ : state) {
    auto units = simdutf::convert_utf8_to_utf16le(load.utf8.data(), load.utf8.size(), load.utf16_out.get());
    benchmark::DoNotOptimize(units);
    benchmark::ClobberMemory();
  }
  qb::count_utf8_bytes(state, load);
}

// Writes no output, so DoNotOptimize on the result is enough to keep the call.
void validate_simdutf(benchmark::State& state, CorpusKind kind,
                      const simdutf::implementation* implementation) {
  qb::CodecWorkload& load = qb::codec_workload(kind);
  const PeerScope scope(implementation);
  for (auto _ : state) {
    auto valid = simdutf::validate_utf8(load.utf8.data(), load.utf8.size());
    benchmark::DoNotOptimize(valid);
  }
  qb::count_utf8_bytes(state, load);
}

// Its input already has CR LF, as for the other encoders, so here every side does the same work.
void encode_simdutf(benchmark::State& state, CorpusKind kind, const simdutf::implementation* implementation) {
  qb::CodecWorkload& load = qb::codec_workload(kind);
  const PeerScope scope(implementation);
  for (auto _ : state) {
    auto bytes = simdutf::convert_utf16le_to_utf8(load.utf16.data(), load.utf16.size(), load.utf8_out.get());
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
  }
  qb::count_utf8_bytes(state, load);
}

// Names are operation/side/corpus; CPU time, since the machine may be shared.
void register_all(const Peers& peers) {
  for (CorpusKind kind : qb::all_corpus_kinds) {
    const std::string corpus(qb::to_string(kind));
    // Used only inside this turn of the loop, so capturing corpus by reference is fine; the
    // benchmark receives the kind and the remaining arguments by value.
    auto add = [&](const std::string& operation, const std::string& side, auto&& function,
                   auto... arguments) {
      benchmark::RegisterBenchmark((operation + "/" + side + "/" + corpus).c_str(), function, kind,
                                   arguments...)
          ->Unit(benchmark::kMillisecond);
    };
    for (CodecPath path : all_codec_paths) {
      if (!codec_path_available(path)) continue;
      const std::string side = "ours_" + std::string(scripttext::detail::to_string(path));
      add("decode", side, qb::decode_ours, path);
      add("decode_to_utf8", side, qb::decode_to_utf8_ours, path);
      add("validate", side, qb::validate_ours, path);
      add("encode", side, qb::encode_ours, path);
    }
    for (const Peer& peer : peers.implementations) {
      // Passes the bare pointer and not the Peer, so the benchmark does not depend on the vector
      // it was listed in.
      add("decode", "simdutf_" + peer.name, decode_simdutf, peer.implementation);
      add("validate", "simdutf_" + peer.name, validate_simdutf, peer.implementation);
      add("encode", "simdutf_" + peer.name, encode_simdutf, peer.implementation);
    }
    add("decode", "icu", qb::decode_icu);
    add("decode", "iconv", qb::decode_iconv);
    add("encode", "icu", qb::encode_icu);
    add("encode", "iconv", qb::encode_iconv);
  }
}

// Takes the arguments by value because it adds to them and hands out pointers into them. Returns 0
// after a run and 2 for an unknown flag; a failed check leaves by exception.
int run(std::vector<std::string> arguments) {
  const Peers peers = find_peers();
  // Throws at the first disagreement, so no timing is printed for sides whose outputs differ.
  check_agreement(peers);
  // These entries go into the report's header, so it records which variants the two libraries pick
  // by themselves.
  benchmark::AddCustomContext(
      "ours_chosen",
      "ours_" + std::string(scripttext::detail::to_string(scripttext::detail::active_codec_path())));
  benchmark::AddCustomContext("simdutf_chosen", "simdutf_" + peers.chosen);
  register_all(peers);
  // Stands in for the program name: the library parses flags from index 1, and without it the
  // first argument would be skipped.
  arguments.insert(arguments.begin(), "codec_peers");
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so arguments must not grow or change from here
  // until the run ends.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  int argc = static_cast<int>(argv.size());
  benchmark::Initialize(&argc, argv.data());
  if (benchmark::ReportUnrecognizedArguments(argc, argv.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Node's calls report failure by status; the first one that fails ends the call.
void require_napi(napi_status status) {
  if (status != napi_ok) throw std::runtime_error("a call of node's module interface failed");
}

std::vector<std::string> string_arguments(napi_env env, napi_callback_info info) {
  // Goes in as the room for arguments and comes back as the number the caller passed, so 0 below
  // means that run() was called without any.
  std::size_t count = 1;
  napi_value array = nullptr;
  require_napi(napi_get_cb_info(env, info, &count, &array, nullptr, nullptr));
  std::uint32_t length = 0;
  if (count < 1 || napi_get_array_length(env, array, &length) != napi_ok) {
    throw std::runtime_error("run() takes an array of benchmark arguments");
  }
  std::vector<std::string> arguments;
  for (std::uint32_t k = 0; k < length; ++k) {
    napi_value element = nullptr;
    require_napi(napi_get_element(env, array, k, &element));
    std::size_t size = 0;
    // Without a buffer the call only reports the length in bytes, not counting the terminator.
    require_napi(napi_get_value_string_utf8(env, element, nullptr, 0, &size));
    std::string argument(size, '\0');
    // The size passed includes the terminator, which lands on the null that std::string keeps
    // after its last character.
    require_napi(napi_get_value_string_utf8(env, element, argument.data(), size + 1, &size));
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// run(arguments): the exit status of the whole run; a disagreement is status 1, said on stderr.
napi_value run_from_node(napi_env env, napi_callback_info info) {
  // Stays 1 if anything below throws.
  int status = 1;
  // Node calls this through a C interface, so exceptions are turned into a status here instead of
  // passing through its frames.
  try {
    status = run(string_arguments(env, info));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "codec_peers: %s\n", error.what());
  }
  napi_value result = nullptr;
  napi_create_int32(env, status, &result);
  return result;
}

}  // namespace

// The macro defines the function node calls on loading and supplies env and exports. Loading only
// publishes run; nothing is checked or timed until a script calls it.
NAPI_MODULE_INIT() {
  napi_value function = nullptr;
  if (napi_create_function(env, "run", NAPI_AUTO_LENGTH, run_from_node, nullptr, &function) != napi_ok ||
      napi_set_named_property(env, exports, "run", function) != napi_ok) {
    return nullptr;
  }
  return exports;
}
