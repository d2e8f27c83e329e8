#include "platform/application.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <new>

namespace {

// Qt wants an argument vector; the program reads no command line of its own.
int qt_argc = 1;
char qt_program_name[] = "quorvane";
char* qt_argv[] = {qt_program_name, nullptr};

qsizetype first_character_length(const QString& text) {
  if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate()) return 2;
  return text.isEmpty() ? 0 : 1;
}

}  // namespace

// Never destroyed: Run() tears down the forms and Qt while Qt is still whole.
TApplication* const Application = new TApplication;

QString ApplicationTitleFor(const QString& ExecutablePath) {
  QString name = QFileInfo(ExecutablePath).fileName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  const qsizetype first = first_character_length(name);
  return name.left(first).toUpper() + name.mid(first).toLower();
}

QString ErrorBoxText(const QString& Message) {
  if (!Message.isEmpty() && Message.back().unicode() > u'.') return Message + u'.';
  return Message;
}

TApplication::TApplication() = default;

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  if (QCoreApplication::instance() == nullptr) {
    qt_application_ = std::make_unique<QApplication>(qt_argc, qt_argv);
  }
  QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
}

void TApplication::AdoptForm(std::unique_ptr<TForm> Form) {
  if (main_form_ == nullptr) main_form_ = Form.get();
  forms_.push_back(std::move(Form));
}

void TApplication::Run() {
  if (main_form_ != nullptr) {
    main_form_->show();
    QApplication::exec();
  }
  DestroyForms();
}

void TApplication::DestroyForms() noexcept {
  main_form_ = nullptr;
  while (!forms_.empty()) forms_.pop_back();
  qt_application_.reset();
}

QString TApplication::Title() const {
  if (QCoreApplication::instance() == nullptr) return {};
  return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}

void TApplication::HandleException(TObject* /*Sender*/) noexcept {
  try {
    try {
      throw;
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
      ShowException(error);
    } catch (...) {
      ShowMessageText(QStringLiteral("Unknown error"));
    }
  } catch (...) {
    // The box itself failed (no memory, say): the message loop must go on.
    std::fputs("quorvane: an error could not be shown\n", stderr);
  }
}

void TApplication::ShowException(const std::exception& E) {
  ShowMessageText(QString::fromUtf8(E.what()));
}

void TApplication::ShowMessageText(const QString& Message) {
  TMessageBoxRequest request;
  request.Owner = QApplication::activeWindow();
  request.Title = Title();
  request.Text = ErrorBoxText(Message);
  request.Icon = QMessageBox::Critical;
  request.Buttons = QMessageBox::Ok;
  if (message_box_hook_) {
    message_box_hook_(request);
    return;
  }
  if (QCoreApplication::instance() == nullptr) {
    std::fprintf(stderr, "%s\n", request.Text.toUtf8().constData());
    return;
  }
  QMessageBox box(request.Icon, request.Title, request.Text, request.Buttons, request.Owner);
  box.exec();
}
