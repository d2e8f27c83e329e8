/*
 * Holds replacement files and commits them in the order added; one that throws does not stop those
 * after it.
 */
#include <utility>
#include <vector>

#include "scripttext/file_access.h"

namespace scripttext {

// For now each save is committed in turn, as it would be alone.
struct SaveBatch::State {
  std::vector<ReplacementFile> saves;
};

SaveBatch::SaveBatch() : state_(std::make_unique<State>()) {}
SaveBatch::~SaveBatch() = default;

void SaveBatch::add(ReplacementFile save) {
  state_->saves.push_back(std::move(save));
}

std::size_t SaveBatch::size() const noexcept {
  return state_->saves.size();
}

std::vector<std::exception_ptr> SaveBatch::commit() {
  // A slot stays null where its save succeeded: if only the second of three throws, errors[1]
  // alone is set.
  std::vector<std::exception_ptr> errors(state_->saves.size());
  for (std::size_t i = 0; i < state_->saves.size(); ++i) {
    try {
      state_->saves[i].commit();
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  // Failed saves are dropped too, so a second commit retries nothing.
  state_->saves.clear();
  return errors;
}

}  // namespace scripttext
