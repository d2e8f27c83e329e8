// The application object over QApplication, and the error box.

#include "platform/application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>

#include "platform/common/backend.h"
#include "platform/qt/qt_widgets.h"
#include "scripttext/files/file_names.h"

using platform::qt::handle_of;
using platform::qt::to_unicode;

namespace {

// Qt's argument vector when the program gives none (main answers --version before Qt starts).
int qt_argc = 1;
char qt_program_name[] = "quorvane";
char* qt_argv[] = {qt_program_name, nullptr};

QMessageBox::Icon icon_of(unsigned type) {
  return (type & kMessageBoxIconError) != 0 ? QMessageBox::Critical : QMessageBox::NoIcon;
}

}  // namespace

// Never destroyed: Run() tears down the forms and Qt while Qt is still whole.
TApplication* const Application = new TApplication;

struct TApplication::Peer {
  std::unique_ptr<QApplication> qt_application;  // none when someone else made Qt's
  // Qt's own texts (the file dialog, the editor's menu, the box's button) in the user's language.
  std::unique_ptr<QTranslator> qt_texts;
};

namespace {

std::unique_ptr<QTranslator> installed_qt_texts() {
  auto texts = std::make_unique<QTranslator>();
  if (!texts->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  QCoreApplication::installTranslator(texts.get());
  return texts;
}

}  // namespace

TApplication::TApplication() : peer_(std::make_unique<Peer>()) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  Initialize(qt_argc, qt_argv);
}

// Qt keeps argc and argv for as long as it runs, and takes its own options out of them.
void TApplication::Initialize(int& argc, char** argv) {
  if (QCoreApplication::instance() == nullptr) {
    peer_->qt_application = std::make_unique<QApplication>(argc, argv);
  }
  // The names are the file system's bytes, decoded as Qt's own file dialogs decode them.
  command_line_files_.clear();
  for (int i = 1; i < argc; ++i) {
    command_line_files_.push_back(to_unicode(QDir::current().filePath(QFile::decodeName(argv[i]))));
  }
  QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
  if (!peer_->qt_texts) peer_->qt_texts = installed_qt_texts();
}

void TApplication::Run() {
  if (main_form_ != nullptr) {
    ShowMainForm();
    QApplication::exec();
  }
  DestroyForms();
  peer_->qt_texts.reset();
  peer_->qt_application.reset();
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

namespace platform::qt {

std::unique_ptr<QMessageBox> create_message_box(const TMessageBoxRequest& request) {
  // Only one button is ever asked for: OK (kMessageBoxOk).
  return std::make_unique<QMessageBox>(icon_of(request.Type), to_qstring(request.Title),
                                       to_qstring(request.Text), QMessageBox::Ok, widget_of(request.Owner));
}

}  // namespace platform::qt

namespace platform::backend {

void show_message_box(const TMessageBoxRequest& request) {
  if (QCoreApplication::instance() == nullptr) {
    std::fprintf(stderr, "%s\n", scripttext::utf8_from_utf16(request.Text).c_str());
    return;
  }
  qt::create_message_box(request)->exec();
}

HWND active_window() noexcept {
  return handle_of(QApplication::activeWindow());
}

UnicodeString executable_path() {
  if (QCoreApplication::instance() == nullptr) return {};
  return to_unicode(QCoreApplication::applicationFilePath());
}

}  // namespace platform::backend
