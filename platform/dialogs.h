#pragma once
// File dialogs. Each keeps the name and the filter chosen last and offers
// them again. Tests queue the next answers in place of a shown dialog.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/form_description.h"
#include "platform/system.h"

// One entry of a filter "Name|*.a;*.b;|Name2|*.c;": its name and its masks
// as written ("*.a;*.b;").
struct TFilterEntry {
  UnicodeString Name;
  UnicodeString Masks;
  friend bool operator==(const TFilterEntry&, const TFilterEntry&) = default;
};
[[nodiscard]] std::vector<TFilterEntry> ParseFilter(std::u16string_view Filter);

class TCommonDialog : public TComponent {
 public:
  UnicodeString Filter;
  int FilterIndex = 1;  // counted from 1
  UnicodeString FileName;

  // Shows the dialog modally; true when the user confirms. Then FileName and
  // FilterIndex hold the choice.
  [[nodiscard]] bool Execute();

  [[nodiscard]] virtual bool IsSaveDialog() const noexcept = 0;

 protected:
  TCommonDialog(TForm& Owner, const TDialogProperties& Properties);
};

class TOpenDialog final : public TCommonDialog {
 public:
  TOpenDialog(TForm& Owner, const TDialogProperties& Properties) : TCommonDialog(Owner, Properties) {}
  [[nodiscard]] bool IsSaveDialog() const noexcept override { return false; }
};

class TSaveDialog final : public TCommonDialog {
 public:
  TSaveDialog(TForm& Owner, const TDialogProperties& Properties) : TCommonDialog(Owner, Properties) {}
  [[nodiscard]] bool IsSaveDialog() const noexcept override { return true; }
};

// The test seam: confirm with a name (and a filter index when above 0), or cancel.
struct TDialogAnswer {
  bool Confirm = false;
  UnicodeString FileName;
  int FilterIndex = 0;
};
// The next Execute() of any dialog takes the first queued answer instead of showing.
void QueueDialogAnswer(TDialogAnswer Answer);
[[nodiscard]] std::size_t QueuedDialogAnswers() noexcept;
void ClearDialogAnswers() noexcept;
