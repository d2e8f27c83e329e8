// The backend-neutral part of the components and forms: where a click or a
// drop reaches our code.

#include "platform/controls.h"

#include "platform/application.h"
#include "platform/forms.h"

void TButton::Click() noexcept {
  if (!OnClick) return;
  try {
    OnClick(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

void TForm::DropFiles(const std::vector<UnicodeString>& FileNames) noexcept {
  if (!OnDropFiles || FileNames.empty()) return;
  try {
    OnDropFiles(this, FileNames);
  } catch (...) {
    Application->HandleException(this);
  }
}
