/*
 * Gathers saves in the order they are added, at most kMaxSaves, for the commit() of each system to
 * take out.
 */
#include <utility>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/save_batch_internal.h"

namespace scripttext {

SaveBatch::SaveBatch() : state_(std::make_unique<State>()) {
  state_->saves.reserve(kMaxSaves);
}

// Defined here, where State is complete.
SaveBatch::~SaveBatch() = default;

void SaveBatch::add(ReplacementFile save) {
  if (state_->saves.size() >= kMaxSaves) throw EInvalidOperation();
  state_->saves.push_back(std::move(save));
}

std::size_t SaveBatch::size() const noexcept {
  return state_->saves.size();
}

}  // namespace scripttext
