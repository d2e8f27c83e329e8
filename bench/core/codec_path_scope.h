#pragma once
// A benchmark runs on the codec path it names, and the best one is put back
// after it, so that the next benchmark starts from what the program uses.

#include "scripttext/codec/utf8_internal.h"

namespace quorvane::bench {

class CodecPathScope {
 public:
  explicit CodecPathScope(scripttext::detail::CodecPath path)
      : saved_(scripttext::detail::active_codec_path()) {
    scripttext::detail::use_codec_path(path);
  }
  ~CodecPathScope() { scripttext::detail::use_codec_path(saved_); }
  CodecPathScope(const CodecPathScope&) = delete;
  CodecPathScope& operator=(const CodecPathScope&) = delete;

 private:
  scripttext::detail::CodecPath saved_;
};

}  // namespace quorvane::bench
