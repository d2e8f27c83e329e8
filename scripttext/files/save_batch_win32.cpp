// Committing a batch of saves on Windows.

#include <exception>
#include <utility>
#include <vector>

#include "scripttext/files/file_access.h"
#include "scripttext/files/save_batch_internal.h"

namespace scripttext {

// Each save in turn, as it would be alone: FlushFileBuffers syncs only its own
// file, so flushing all first would save nothing but the wait between them.
std::vector<std::exception_ptr> SaveBatch::commit() {
  std::vector<ReplacementFile> saves = std::exchange(state_->saves, {});
  state_->saves.reserve(kMaxSaves);
  std::vector<std::exception_ptr> errors(saves.size());
  for (std::size_t i = 0; i < saves.size(); ++i) {
    try {
      saves[i].commit();
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  return errors;
}

}  // namespace scripttext
