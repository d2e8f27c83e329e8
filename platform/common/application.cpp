// The backend-neutral part of the application object: the title and
// error-box rules, the forms it owns, and how an error reaches the box.

#include "platform/application.h"

#include <cstdio>

#include "platform/common/backend.h"
#include "scripttext/files/file_names.h"

namespace {

bool is_high_surrogate(char16_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// Letters of the alphabets a program name may use; others stay as they are.
char16_t to_upper(char16_t c) noexcept {
  if (c >= u'a' && c <= u'z') return char16_t(c - u'a' + u'A');
  if (c >= u'à' && c <= u'þ' && c != u'÷') return char16_t(c - u'à' + u'À');
  if (c >= u'а' && c <= u'я') return char16_t(c - u'а' + u'А');
  if (c >= u'ѐ' && c <= u'џ') return char16_t(c - u'ѐ' + u'Ѐ');
  return c;
}
char16_t to_lower(char16_t c) noexcept {
  if (c >= u'A' && c <= u'Z') return char16_t(c - u'A' + u'a');
  if (c >= u'À' && c <= u'Þ' && c != u'×') return char16_t(c - u'À' + u'à');
  if (c >= u'А' && c <= u'Я') return char16_t(c - u'А' + u'а');
  if (c >= u'Ѐ' && c <= u'Џ') return char16_t(c - u'Ѐ' + u'ѐ');
  return c;
}

}  // namespace

UnicodeString ApplicationTitleFor(std::u16string_view ExecutablePath) {
  const std::size_t folder_end = ExecutablePath.find_last_of(u"/\\");
  std::u16string_view name =
      folder_end == std::u16string_view::npos ? ExecutablePath : ExecutablePath.substr(folder_end + 1);
  name = name.substr(0, name.find(u'.'));
  UnicodeString title(name);
  const std::size_t first = title.size() >= 2 && is_high_surrogate(title[0]) ? 2 : 1;
  for (std::size_t i = 0; i < title.size(); ++i)
    title[i] = i < first ? to_upper(title[i]) : to_lower(title[i]);
  return title;
}

UnicodeString ErrorBoxText(std::u16string_view Message) {
  UnicodeString text(Message);
  if (!text.empty() && text.back() > u'.') text += u'.';
  return text;
}

void TApplication::AdoptForm(std::unique_ptr<TForm> Form) {
  if (main_form_ == nullptr) main_form_ = Form.get();
  forms_.push_back(std::move(Form));
}

// The window comes first, so that a question or an error about the files
// has it beneath; a file that cannot be opened leaves it as it started.
void TApplication::ShowMainForm() {
  main_form_->Show();
  main_form_->DropFiles(command_line_files_);
}

void TApplication::DestroyForms() noexcept {
  main_form_ = nullptr;
  while (!forms_.empty()) forms_.pop_back();
}

UnicodeString TApplication::Title() const {
  return ApplicationTitleFor(platform::backend::executable_path());
}

void TApplication::HandleException(TObject* /*Sender*/) noexcept {
  try {
    try {
      throw;
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
      ShowException(error);
    } catch (...) {
      ShowMessageText(u"Unknown error");
    }
  } catch (...) {
    // The box itself failed (no memory, say): the message loop must go on.
    std::fputs("quorvane: an error could not be shown\n", stderr);
  }
}

void TApplication::ShowException(const std::exception& E) {
  ShowMessageText(scripttext::utf16_from_utf8_replacing(E.what()));
}

void TApplication::ShowMessageText(std::u16string_view Message) {
  TMessageBoxRequest request;
  request.Owner = platform::backend::active_window();
  request.Title = Title();
  request.Text = ErrorBoxText(Message);
  request.Type = kMessageBoxIconError | kMessageBoxOk;
  if (message_box_hook_) return message_box_hook_(request);
  platform::backend::show_message_box(request);
}
