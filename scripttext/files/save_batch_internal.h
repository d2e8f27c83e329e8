#pragma once
// What a batch holds, shared by its portable part (save_batch.cpp) and the
// commit of each system (save_batch_posix.cpp, save_batch_win32.cpp).

#include <vector>

#include "scripttext/files/file_access.h"

namespace scripttext {

struct SaveBatch::State {
  std::vector<ReplacementFile> saves;
};

}  // namespace scripttext
