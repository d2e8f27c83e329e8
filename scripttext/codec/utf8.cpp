#include "scripttext/codec/utf8.h"

#include <atomic>
#include <span>

#include "scripttext/codec/utf8_internal.h"
#include "scripttext/codec/utf8_paths_internal.h"

// The vector loops run on x86 processors of 64 and of 32 bits alike: each
// loop carries its instruction set as a target attribute, and the processor
// is asked at run time which ones it has.
#include "scripttext/codec/x86_simd.h"

namespace scripttext {
namespace detail {

namespace {

// What each path needs of the processor; the target attributes of its loops
// say the same to the compiler.
std::span<const CpuFeature> features_needed(CodecPath path) noexcept {
  static constexpr CpuFeature sse2[] = {CpuFeature::sse2};
  static constexpr CpuFeature sse41[] = {CpuFeature::sse2, CpuFeature::ssse3, CpuFeature::sse41,
                                         CpuFeature::popcnt};
  static constexpr CpuFeature avx2[] = {CpuFeature::avx2, CpuFeature::bmi1, CpuFeature::bmi2,
                                        CpuFeature::popcnt};
  static constexpr CpuFeature avx512[] = {CpuFeature::avx2,     CpuFeature::bmi1,       CpuFeature::bmi2,
                                          CpuFeature::popcnt,   CpuFeature::avx512f,    CpuFeature::avx512bw,
                                          CpuFeature::avx512vl, CpuFeature::avx512vbmi2};
  switch (path) {
    case CodecPath::portable:
      return {};
    case CodecPath::sse2:
      return sse2;
    case CodecPath::sse41:
      return sse41;
    case CodecPath::avx2:
      return avx2;
    case CodecPath::avx512:
      return avx512;
  }
  return {};
}

const Kernels* kernels_of(CodecPath path) noexcept {
  switch (path) {
    case CodecPath::portable:
      return &portable_kernels;
#if QV_X86_SIMD
    case CodecPath::sse2:
      return &sse2_kernels;
    case CodecPath::sse41:
      return &sse41_kernels;
    case CodecPath::avx2:
      return &avx2_kernels;
    case CodecPath::avx512:
      return &avx512_kernels;
#endif
    default:
      return nullptr;
  }
}

const Kernels* kernels_for(CodecPath path) noexcept {
  const Kernels* kernels = kernels_of(path);
  if (kernels == nullptr) return nullptr;
  for (const CpuFeature feature : features_needed(path)) {
    if (!processor_has(feature)) return nullptr;
  }
  return kernels;
}

const Kernels* best_kernels() noexcept {
  for (CodecPath path : {CodecPath::avx512, CodecPath::avx2, CodecPath::sse41, CodecPath::sse2}) {
    if (const Kernels* kernels = kernels_for(path)) return kernels;
  }
  return &portable_kernels;
}

std::atomic<const Kernels*>& active_kernels() noexcept {
  static std::atomic<const Kernels*> active{best_kernels()};
  return active;
}

const Kernels& kernels() noexcept {
  return *active_kernels().load(std::memory_order_relaxed);
}

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

ConversionResult whole_buffer_result(const StepResult& step) noexcept {
  if (step.fault != Utf8Fault::none) return {step.fault, step.consumed};
  return {Utf8Fault::none, step.written};
}

}  // namespace

bool processor_has(CpuFeature feature) noexcept {
#if QV_X86_SIMD
  __builtin_cpu_init();
  switch (feature) {
    case CpuFeature::sse2:
      return __builtin_cpu_supports("sse2") != 0;
    case CpuFeature::ssse3:
      return __builtin_cpu_supports("ssse3") != 0;
    case CpuFeature::sse41:
      return __builtin_cpu_supports("sse4.1") != 0;
    case CpuFeature::avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case CpuFeature::bmi1:
      return __builtin_cpu_supports("bmi") != 0;
    case CpuFeature::bmi2:
      return __builtin_cpu_supports("bmi2") != 0;
    case CpuFeature::popcnt:
      return __builtin_cpu_supports("popcnt") != 0;
    case CpuFeature::avx512f:
      return __builtin_cpu_supports("avx512f") != 0;
    case CpuFeature::avx512bw:
      return __builtin_cpu_supports("avx512bw") != 0;
    case CpuFeature::avx512vl:
      return __builtin_cpu_supports("avx512vl") != 0;
    case CpuFeature::avx512vbmi:
      return __builtin_cpu_supports("avx512vbmi") != 0;
    case CpuFeature::avx512vbmi2:
      return __builtin_cpu_supports("avx512vbmi2") != 0;
  }
#endif
  (void)feature;
  return false;
}

bool codec_path_available(CodecPath path) noexcept {
  return kernels_for(path) != nullptr;
}

void use_codec_path(CodecPath path) noexcept {
  if (const Kernels* chosen = kernels_for(path)) active_kernels().store(chosen, std::memory_order_relaxed);
}

CodecPath active_codec_path() noexcept {
  return kernels().path;
}

std::string_view to_string(CodecPath path) noexcept {
  switch (path) {
    case CodecPath::portable:
      return "portable";
    case CodecPath::sse2:
      return "sse2";
    case CodecPath::sse41:
      return "sse41";
    case CodecPath::avx2:
      return "avx2";
    case CodecPath::avx512:
      return "avx512";
  }
  return "unknown";
}

StepResult normalize_to_utf8(std::string_view in, char* out, LineState& state, bool at_end) noexcept {
  return kernels().to_utf8(bytes_of(in), in.size(), out, state, at_end);
}

}  // namespace detail

std::string_view to_string(Utf8Fault fault) noexcept {
  switch (fault) {
    case Utf8Fault::none:
      return "no fault";
    case Utf8Fault::stray_continuation:
      return "stray continuation byte";
    case Utf8Fault::truncated_sequence:
      return "truncated sequence";
    case Utf8Fault::overlong_form:
      return "overlong form";
    case Utf8Fault::encoded_surrogate:
      return "encoded surrogate";
    case Utf8Fault::above_max_code_point:
      return "code point above U+10FFFF";
    case Utf8Fault::invalid_byte:
      return "invalid byte";
  }
  return "unknown fault";
}

ConversionResult convert_utf8_to_utf16_crlf_strict(std::string_view in, char16_t* out) noexcept {
  detail::LineState state;
  return detail::whole_buffer_result(
      detail::kernels().to_utf16(detail::bytes_of(in), in.size(), out, state, /*at_end=*/true));
}

ConversionResult convert_utf8_to_utf8_crlf_strict(std::string_view in, char* out) noexcept {
  detail::LineState state;
  return detail::whole_buffer_result(
      detail::kernels().to_utf8(detail::bytes_of(in), in.size(), out, state, /*at_end=*/true));
}

std::size_t convert_utf16_to_utf8_replacing(std::u16string_view in, char* out) noexcept {
  return detail::kernels().encode(in.data(), in.size(), out);
}

ConversionResult validate_utf8(std::string_view in) noexcept {
  return detail::kernels().validate(detail::bytes_of(in), in.size());
}

namespace {

template <class Char>
bool has_lone_break(std::basic_string_view<Char> text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Char('\n')) return true;
    if (text[i] == Char('\r')) {
      if (i + 1 == text.size() || text[i + 1] != Char('\n')) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace

bool has_lone_line_break(std::string_view text) noexcept {
  return has_lone_break(text);
}
bool has_lone_line_break(std::u16string_view text) noexcept {
  return has_lone_break(text);
}

}  // namespace scripttext
