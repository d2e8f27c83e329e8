#pragma once
// The dialogs: the file dialogs, each of which keeps the name and the filter
// chosen last and offers them again, and the question which encoding to read
// a file in. Tests queue the next answers in place of a shown dialog.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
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

// The preview of the encoding at `ItemIndex` (counted from 0).
using TEncodingPreviewEvent = std::function<UnicodeString(int ItemIndex)>;

// The question Open asks about a file that is not UTF-8: in which of the
// likely encodings to read it. A modal dialog over the owner lists them, best
// first, and shows beside the list what OnPreview gives for the selected one,
// again each time the selection moves. "Открыть" (Enter, or a double click on
// an encoding) takes the selection; "Отмена" (Escape) takes none.
class TEncodingDialog : public TObject {
 public:
  explicit TEncodingDialog(TForm& Owner) noexcept : owner_(Owner) {}

  std::vector<UnicodeString> Items;  // the encodings' names, best first
  // Counted from 0: the encoding selected when the dialog is shown (the first
  // unless set), and the one chosen once Execute has returned true.
  int ItemIndex = 0;
  TEncodingPreviewEvent OnPreview;

  // True when the user opens. An error that OnPreview raises closes the
  // dialog and is raised here.
  [[nodiscard]] bool Execute();

  [[nodiscard]] TForm& Owner() const noexcept { return owner_; }

  // For the backends, which call it where the toolkit calls into our code:
  // the preview of `Index`, or nothing when OnPreview raised. The error is
  // kept for Execute, and the backend closes the dialog.
  [[nodiscard]] std::optional<UnicodeString> PreviewFor(int Index) noexcept;
  // For the backends: an error of their own inside the dialog, kept for
  // Execute; the backend closes the dialog.
  void KeepError(std::exception_ptr Error) noexcept;
  [[nodiscard]] bool HasError() const noexcept { return error_ != nullptr; }

 private:
  TForm& owner_;
  std::exception_ptr error_;
};

// The test seam: confirm with a name (and a filter index when above 0), or
// cancel; the encoding dialog takes ItemIndex, and an index outside its list cancels.
struct TDialogAnswer {
  bool Confirm = false;
  UnicodeString FileName;
  int FilterIndex = 0;
  int ItemIndex = 0;
};
// The next Execute() of any dialog takes the first queued answer instead of showing.
void QueueDialogAnswer(TDialogAnswer Answer);
[[nodiscard]] std::size_t QueuedDialogAnswers() noexcept;
void ClearDialogAnswers() noexcept;
