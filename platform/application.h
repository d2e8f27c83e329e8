#pragma once
// The application object: start-up, the message loop, the forms it owns, and
// the error box through which every failure reaches the user.

#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/forms.h"
#include "platform/system.h"
#include "scripttext/errors.h"

// Ends a command silently: the application object shows nothing for it.
class EAbort : public scripttext::Exception {
 public:
  EAbort() : scripttext::Exception("Operation aborted") {}
};

// The message box styles that the error box uses, with the system's values.
inline constexpr unsigned kMessageBoxOk = 0x0;
inline constexpr unsigned kMessageBoxIconError = 0x10;

// What an error box shows. The test seam receives it in place of a real box.
struct TMessageBoxRequest {
  HWND Owner = nullptr;
  UnicodeString Title;
  UnicodeString Text;
  unsigned Type = 0;
};
using TMessageBoxHook = std::function<void(const TMessageBoxRequest&)>;

// The title that an executable of this name gets: no folder, cut at the
// first ".", first character in upper case and the rest in lower case.
[[nodiscard]] UnicodeString ApplicationTitleFor(std::u16string_view ExecutablePath);

// The error box's text: a final "." unless the message is empty or ends in
// a character whose code is 46 or less.
[[nodiscard]] UnicodeString ErrorBoxText(std::u16string_view Message);

class TApplication {
 public:
  TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Starts the toolkit; reads no command line.
  void Initialize();
  // Starts the toolkit, which takes its own options (Qt's -platform and the
  // like) out of argv; every other argument names a file. Windows hands the
  // arguments over in UTF-16 itself, so there argv is not read.
  void Initialize(int& argc, char** argv);

  bool MainFormOnTaskBar = false;

  // The first form created becomes the main form. The application owns it.
  template <class FormClass>
  void CreateForm(FormClass*& Reference) {
    auto form = std::make_unique<FormClass>();
    Reference = form.get();
    AdoptForm(std::move(form));
  }

  // Shows the main form, hands it the files named on the command line as a
  // drop, and runs the message loop until it closes; then destroys the forms.
  void Run();

  // Handles the events waiting now, without waiting for more.
  void ProcessMessages();

  // Call inside a catch block only.
  void HandleException(TObject* Sender) noexcept;
  void ShowException(const std::exception& E);

  [[nodiscard]] UnicodeString Title() const;
  [[nodiscard]] TForm* MainForm() const noexcept { return main_form_; }

  // The test seam for the error box; an empty hook restores the real box.
  void SetMessageBoxHook(TMessageBoxHook Hook) { message_box_hook_ = std::move(Hook); }

  // Destroys the forms (Run does this when the loop ends; tests call it).
  void DestroyForms() noexcept;

  struct Peer;

 private:
  void AdoptForm(std::unique_ptr<TForm> Form);
  void ShowMainForm();
  void ShowMessageText(std::u16string_view Message);

  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* main_form_ = nullptr;
  std::vector<UnicodeString> command_line_files_;  // full names, in the order given
  TMessageBoxHook message_box_hook_;
  std::unique_ptr<Peer> peer_;
};

extern TApplication* const Application;
