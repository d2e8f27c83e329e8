#pragma once
// The application object: start-up, the message loop, the forms it owns, and
// the error box through which every failure reaches the user.

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/forms.h"
#include "scripttext/errors.h"

class QApplication;

// Ends a command silently: the application object shows nothing for it.
class EAbort : public scripttext::Exception {
 public:
  EAbort() : scripttext::Exception("Operation aborted") {}
};

// What an error box shows. Tests receive it in place of a real box.
struct TMessageBoxRequest {
  QWidget* Owner = nullptr;
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
};
using TMessageBoxHook = std::function<void(const TMessageBoxRequest&)>;

// The title that an executable of this name gets: no folder, cut at the
// first ".", first character in upper case and the rest in lower case.
QString ApplicationTitleFor(const QString& ExecutablePath);

// The error box's text: a final "." unless the message is empty or ends in
// a character whose code is 46 or less.
QString ErrorBoxText(const QString& Message);

class TApplication {
 public:
  TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Creates Qt's application object unless one exists; reads no command line.
  void Initialize();

  bool MainFormOnTaskBar = false;

  // The first form created becomes the main form. The application owns it.
  template <class FormClass>
  void CreateForm(FormClass*& Reference) {
    auto form = std::make_unique<FormClass>();
    Reference = form.get();
    AdoptForm(std::move(form));
  }

  // Shows the main form and runs the message loop until it closes; then
  // destroys the forms.
  void Run();

  // Call inside a catch block only.
  void HandleException(TObject* Sender) noexcept;
  void ShowException(const std::exception& E);

  QString Title() const;
  TForm* MainForm() const noexcept { return main_form_; }

  // Replaces the error box for tests; an empty hook restores the real one.
  void SetMessageBoxHook(TMessageBoxHook Hook) { message_box_hook_ = std::move(Hook); }

 private:
  void AdoptForm(std::unique_ptr<TForm> Form);
  void ShowMessageText(const QString& Message);
  void DestroyForms() noexcept;

  std::unique_ptr<QApplication> qt_application_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* main_form_ = nullptr;
  TMessageBoxHook message_box_hook_;
};

extern TApplication* const Application;
