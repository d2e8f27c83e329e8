// The backend-neutral part of the components.

#include "platform/controls.h"

#include "platform/application.h"

void TButton::Click() noexcept {
  if (!OnClick) return;
  try {
    OnClick(this);
  } catch (...) {
    Application->HandleException(this);
  }
}
