// The backend-neutral part of the dialogs: filters, the remembered choice,
// the encoding question's errors, and the queue of scripted answers that tests use.

#include "platform/dialogs.h"

#include <deque>
#include <utility>

#include "platform/common/backend.h"

namespace {

// One queue serves both kinds of dialog, so answers must be queued in the order in which the
// dialogs will open. The local static is built on first use.
std::deque<TDialogAnswer>& answers() {
  static std::deque<TDialogAnswer> queue;
  return queue;
}

std::optional<TDialogAnswer> next_answer() {
  if (answers().empty()) return std::nullopt;
  TDialogAnswer answer = std::move(answers().front());
  answers().pop_front();
  return answer;
}

}  // namespace

std::vector<TFilterEntry> ParseFilter(std::u16string_view Filter) {
  std::vector<std::u16string_view> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t bar = Filter.find(u'|', begin);
    // Without a further bar the count is huge, and substr clamps it to the rest.
    parts.push_back(Filter.substr(begin, bar - begin));
    if (bar == std::u16string_view::npos) break;
    begin = bar + 1;
  }
  std::vector<TFilterEntry> entries;
  // A last part without a partner is dropped: "A|*.a|B" gives one entry, and an empty filter none.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    entries.push_back({UnicodeString(parts[i]), UnicodeString(parts[i + 1])});
  }
  return entries;
}

TCommonDialog::TCommonDialog(TForm& Owner, const TDialogProperties& Properties)
    : TComponent(Owner, Properties.Name), Filter(Properties.Filter), FilterIndex(Properties.FilterIndex) {}

// A queued answer replaces the real dialog. On cancel, the name and filter index stay as they
// were.
bool TCommonDialog::Execute() {
  platform::backend::DialogChoice choice;
  if (std::optional<TDialogAnswer> answer = next_answer()) {
    if (!answer->Confirm) return false;
    choice = {std::move(answer->FileName), answer->FilterIndex};
  } else {
    auto shown = platform::backend::show_file_dialog(*this);
    if (!shown) return false;
    choice = std::move(*shown);
  }
  FileName = std::move(choice.file_name);
  if (choice.filter_index > 0) FilterIndex = choice.filter_index;
  return true;
}

bool TEncodingDialog::Execute() {
  const int count = int(Items.size());
  if (std::optional<TDialogAnswer> answer = next_answer()) {
    // An index out of range counts as a cancel, yet the answer is used up.
    if (!answer->Confirm || answer->ItemIndex < 0 || answer->ItemIndex >= count) return false;
    ItemIndex = answer->ItemIndex;
    return true;
  }
  if (count == 0) return false;
  if (ItemIndex < 0 || ItemIndex >= count) ItemIndex = 0;
  error_ = nullptr;
  const std::optional<int> chosen = platform::backend::show_encoding_dialog(*this);
  // Checked before the choice, so that a failure inside the dialog is not taken for a cancel. The
  // exchange empties the field before the throw.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  if (!chosen || *chosen < 0 || *chosen >= count) return false;
  ItemIndex = *chosen;
  return true;
}

// Nothing means that the handler failed; an empty text, that none is set.
std::optional<UnicodeString> TEncodingDialog::PreviewFor(int Index) noexcept {
  try {
    return OnPreview ? OnPreview(Index) : UnicodeString();
  } catch (...) {
    KeepError(std::current_exception());
    return std::nullopt;
  }
}

// The first error wins; later ones are dropped until `Execute` clears it.
void TEncodingDialog::KeepError(std::exception_ptr Error) noexcept {
  if (!error_) error_ = std::move(Error);
}

void QueueDialogAnswer(TDialogAnswer Answer) {
  answers().push_back(std::move(Answer));
}

std::size_t QueuedDialogAnswers() noexcept {
  return answers().size();
}

void ClearDialogAnswers() noexcept {
  answers().clear();
}
