// The backend-neutral part of the file dialogs: filters, the remembered
// choice, and the queue of scripted answers that tests use.

#include "platform/dialogs.h"

#include <deque>

#include "platform/common/backend.h"

namespace {

std::deque<TDialogAnswer>& answers() {
  static std::deque<TDialogAnswer> queue;
  return queue;
}

}  // namespace

std::vector<TFilterEntry> ParseFilter(std::u16string_view Filter) {
  std::vector<std::u16string_view> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t bar = Filter.find(u'|', begin);
    parts.push_back(Filter.substr(begin, bar - begin));
    if (bar == std::u16string_view::npos) break;
    begin = bar + 1;
  }
  std::vector<TFilterEntry> entries;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    entries.push_back({UnicodeString(parts[i]), UnicodeString(parts[i + 1])});
  }
  return entries;
}

TCommonDialog::TCommonDialog(TForm& Owner, const TDialogProperties& Properties)
    : TComponent(Owner, Properties.Name), Filter(Properties.Filter), FilterIndex(Properties.FilterIndex) {}

bool TCommonDialog::Execute() {
  platform::backend::DialogChoice choice;
  if (!answers().empty()) {
    TDialogAnswer answer = std::move(answers().front());
    answers().pop_front();
    if (!answer.Confirm) return false;
    choice = {std::move(answer.FileName), answer.FilterIndex};
  } else {
    auto shown = platform::backend::show_file_dialog(*this);
    if (!shown) return false;
    choice = std::move(*shown);
  }
  FileName = std::move(choice.file_name);
  if (choice.filter_index > 0) FilterIndex = choice.filter_index;
  return true;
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
