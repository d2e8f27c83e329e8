// Qt's own texts in the window speak the user's language: under a Russian
// locale, the file dialogs, the editor's menu and the error box's button are
// Russian. The locale comes from the environment, as the desktop sets it.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

#include "platform/application.h"
#include "platform/qt/qt_widgets.h"
#include "window/Unit1.h"

namespace {

using platform::qt::widget_of;

// Letters, all Cyrillic, and at least one.
bool is_russian(const QString& text) {
  bool cyrillic = false;
  for (const QChar c : text) {
    if (c.isLetter() && c.script() != QChar::Script_Cyrillic) return false;
    cyrillic = cyrillic || c.script() == QChar::Script_Cyrillic;
  }
  return cyrillic;
}

}  // namespace

class TranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form_ = std::make_unique<TForm1>(); }
  void cleanup() { form_.reset(); }

  void localeComesFromTheEnvironment();
  void fileDialogs_data();
  void fileDialogs();
  void editorMenu();

 private:
  std::unique_ptr<TForm1> form_;
};

void TranslationTest::localeComesFromTheEnvironment() {
  QCOMPARE(QLocale().name(), QStringLiteral("ru_RU"));
}

void TranslationTest::fileDialogs_data() {
  QTest::addColumn<bool>("save");
  QTest::newRow("open") << false;
  QTest::newRow("save") << true;
}

void TranslationTest::fileDialogs() {
  QFETCH(bool, save);
  const TCommonDialog& dialog = save ? static_cast<const TCommonDialog&>(*form_->SaveDialog1)
                                     : static_cast<const TCommonDialog&>(*form_->OpenDialog1);
  const auto shown = platform::qt::create_file_dialog(dialog);

  const auto* buttons = shown->findChild<QDialogButtonBox*>();
  QVERIFY(buttons != nullptr);
  QCOMPARE(buttons->buttons().size(), 2);
  for (const QAbstractButton* button : buttons->buttons())
    QVERIFY2(is_russian(button->text()), qPrintable(button->text()));
  for (const auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType}) {
    QVERIFY2(is_russian(shown->labelText(label)), qPrintable(shown->labelText(label)));
  }
}

void TranslationTest::editorMenu() {
  auto* editor = qobject_cast<QPlainTextEdit*>(widget_of(form_->Memo1->Handle()));
  const std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
  QStringList commands;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) commands << action->text().section(u'\t', 0, 0);
  }
  QCOMPARE(commands.size(), 7);  // undo, redo, cut, copy, paste, delete, select all
  for (const QString& command : commands) QVERIFY2(is_russian(command), qPrintable(command));
}

int main(int argc, char** argv) {
  // What a Russian desktop session sets; the locale need not be installed.
  qunsetenv("LC_ALL");
  qunsetenv("LC_MESSAGES");
  qunsetenv("LANGUAGE");
  qputenv("LANG", "ru_RU.UTF-8");
  Application->Initialize();
  TranslationTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "translation_test.moc"
