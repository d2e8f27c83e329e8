// The window as the form description builds it, and the three commands run
// through real clicks, with scripted dialogs, a recorded error box and a
// stand-in shell.

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/shell.h"
#include "tests/support/qt_files.h"
#include "window/Unit1.h"

namespace {

const QString kStartText = QStringLiteral("Сюда можно вставить код плагина\r\n");
using qt_files::kSignature;
using qt_files::read_bytes;
using qt_files::write_bytes;

// Position of each focusable component in the Tab chain, starting at the form.
int tab_index(QWidget* form, QWidget* component) {
  int index = 0;
  for (QWidget* w = form->nextInFocusChain(); w != form; w = w->nextInFocusChain()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || w->parentWidget() != form) continue;
    if (w == component) return index;
    ++index;
  }
  return -1;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void layout_data();
  void layout();
  void componentsInDescriptionOrder();
  void dialogs_data();
  void dialogs();
  void windowSettings();
  void editorSettings();
  void startText();
  void tabMovesFocusFromEditorToButton3();

  void cancelChangesNothing_data();
  void cancelChangesNothing();
  void openReplacesText();
  void openFailureShowsBoxAndKeepsText_data();
  void openFailureShowsBoxAndKeepsText();
  void saveWritesScriptFile_data();
  void saveWritesScriptFile();
  void saveFailureShowsBox();
  void eachDialogRemembersItsOwnChoice();
  void homePageGoesToShellAndIgnoresFailure();

 private:
  QString path(const QString& name) const { return folder_->filePath(name); }
  QStringList folder_entries() const { return QDir(folder_->path()).entryList(QDir::Files); }
  void open(const QString& name) {
    TCommonDialog::QueueAnswer({true, name});
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }

  std::unique_ptr<TForm1> form_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::vector<TMessageBoxRequest> boxes_;
  std::vector<TShellRequest> shell_calls_;
};

void WindowTest::init() {
  form_ = std::make_unique<TForm1>();
  folder_ = std::make_unique<QTemporaryDir>();
  QVERIFY(folder_->isValid());
  boxes_.clear();
  shell_calls_.clear();
  Application->SetMessageBoxHook([this](const TMessageBoxRequest& box) { boxes_.push_back(box); });
  SetShellHook([this](const TShellRequest& request) {
    shell_calls_.push_back(request);
    return HINSTANCE{2};  // the file was not found
  });
  TCommonDialog::ClearAnswers();
}

void WindowTest::cleanup() {
  QCOMPARE(TCommonDialog::QueuedAnswers(), 0);  // every scripted answer was asked for
  Application->SetMessageBoxHook({});
  SetShellHook({});
  form_.reset();
}

void WindowTest::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("tabOrder");

  QTest::newRow("Image1") << "Image1"
                          << "TImage" << QRect(-8, -8, 633, 348) << "" << -1;
  QTest::newRow("Button1") << "Button1"
                           << "TButton" << QRect(8, 8, 89, 25) << "Открыть" << 0;
  QTest::newRow("Button2") << "Button2"
                           << "TButton" << QRect(336, 8, 167, 25) << "Перекодировать и сохранить" << 1;
  QTest::newRow("Memo1") << "Memo1"
                         << "TMemo" << QRect(8, 160, 495, 122) << kStartText << 2;
  QTest::newRow("Button3") << "Button3"
                           << "TButton" << QRect(424, 129, 79, 25) << "TALVIRO" << 3;
}

void WindowTest::layout() {
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QRect, geometry);
  QFETCH(QString, caption);
  QFETCH(int, tabOrder);

  auto* component = form_->findChild<QWidget*>(name);
  QVERIFY(component != nullptr);
  QCOMPARE(QString::fromLatin1(component->metaObject()->className()), className);
  QCOMPARE(component->geometry(), geometry);
  if (auto* button = qobject_cast<QPushButton*>(component)) QCOMPARE(button->text(), caption);
  if (auto* memo = qobject_cast<TMemo*>(component)) QCOMPARE(memo->Lines->Text(), caption);
  QCOMPARE(tab_index(form_.get(), component), tabOrder);
}

void WindowTest::componentsInDescriptionOrder() {
  QStringList names;
  for (QObject* child : form_->children()) {
    if (!child->objectName().isEmpty()) names << child->objectName();
  }
  QCOMPARE(names,
           QStringList({"Image1", "Button1", "Button2", "Memo1", "Button3", "SaveDialog1", "OpenDialog1"}));
}

void WindowTest::dialogs_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("filter");

  QTest::newRow("OpenDialog1") << "OpenDialog1"
                               << "TOpenDialog"
                               << "SmallFiles|*.sma;|TextFiles|*.txt;";
  QTest::newRow("SaveDialog1") << "SaveDialog1"
                               << "TSaveDialog"
                               << "SmallScripts|*.sma;";
}

void WindowTest::dialogs() {
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QString, filter);

  auto* dialog = form_->findChild<TCommonDialog*>(name);
  QVERIFY(dialog != nullptr);
  QCOMPARE(QString::fromLatin1(dialog->metaObject()->className()), className);
  QCOMPARE(dialog->Filter, filter);
  QCOMPARE(dialog->FilterIndex, 1);
  QCOMPARE(dialog->FileName, QString());
}

void WindowTest::windowSettings() {
  QCOMPARE(form_->windowTitle(), QStringLiteral("Quorvane"));
  const Qt::WindowFlags flags = form_->windowFlags();
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QCOMPARE(form_->minimumSize(), QSize(511, 290));
  QCOMPARE(form_->maximumSize(), QSize(511, 290));
  QCOMPARE(form_->font().family(), QStringLiteral("Segoe UI"));
  QCOMPARE(form_->font().pixelSize(), 11);
  QCOMPARE(form_->Button2->font().pixelSize(), 11);
  QCOMPARE(form_->palette().color(QPalette::Window), form_->palette().color(QPalette::Button));
  QVERIFY(!form_->windowIcon().isNull());

  QCOMPARE(form_->Image1->pixmap().size(), QSize(521, 300));
  QVERIFY(!form_->Image1->hasScaledContents());
  QCOMPARE(form_->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
  QVERIFY(form_->Image1->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void WindowTest::editorSettings() {
  TMemo* memo = form_->Memo1;
  QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  QVERIFY(memo->tabChangesFocus());
  QVERIFY(!memo->isReadOnly());
  QCOMPARE(memo->MaxLength, 0);
}

void WindowTest::startText() {
  QCOMPARE(form_->Memo1->Lines->Text(), kStartText);
  QTextCursor cursor = form_->Memo1->textCursor();
  cursor.movePosition(QTextCursor::End);
  QCOMPARE(cursor.blockNumber(), 1);
  QCOMPARE(cursor.block().text(), QString());
}

void WindowTest::tabMovesFocusFromEditorToButton3() {
  form_->show();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  form_->Memo1->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), form_->Memo1);
  QTest::keyClick(form_->Memo1, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form_->Button3);
  QCOMPARE(form_->Memo1->Lines->Text(), kStartText);
}

void WindowTest::cancelChangesNothing_data() {
  QTest::addColumn<bool>("openedBefore");
  QTest::addColumn<int>("button");
  QTest::newRow("open, first use") << false << 1;
  QTest::newRow("open, after an open") << true << 1;
  QTest::newRow("save") << false << 2;
  QTest::newRow("save, after an open") << true << 2;
}

void WindowTest::cancelChangesNothing() {
  QFETCH(bool, openedBefore);
  QFETCH(int, button);
  if (openedBefore) {
    write_bytes(path("a.sma"), "opened\n");
    open(path("a.sma"));
  }
  const QString text = form_->Memo1->Lines->Text();
  const QStringList files = folder_entries();
  QSignalSpy changes(form_->Memo1, &QPlainTextEdit::textChanged);

  TCommonDialog::QueueAnswer({false, path("ignored")});
  QTest::mouseClick(button == 1 ? form_->Button1 : form_->Button2, Qt::LeftButton);

  QCOMPARE(form_->Memo1->Lines->Text(), text);
  QCOMPARE(changes.count(), 0);
  QCOMPARE(folder_entries(), files);
  QVERIFY(boxes_.empty());
}

void WindowTest::openReplacesText() {
  write_bytes(path("plugin.sma"), kSignature + "#include <amxmodx>\n// Привет\rend");
  open(path("plugin.sma"));
  QCOMPARE(form_->Memo1->Lines->Text(), QStringLiteral("#include <amxmodx>\r\n// Привет\r\nend"));
  QVERIFY(boxes_.empty());
}

void WindowTest::openFailureShowsBoxAndKeepsText_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");  // empty: no such file
  QTest::addColumn<QString>("expectedText");

  QTest::newRow("missing file") << "missing.sma" << QByteArray()
                                << "Cannot open file \"%1\". No such file or directory.";
  QTest::newRow("Windows-1251 text")
      << "cp1251.sma" << QByteArray("ok\r\n\xCF\xF0\xE8\xE2\xE5\xF2")
      << "Файл \"%1\" не в кодировке UTF-8: ошибка в строке 2, позиция 1 (байт 4)";
  QTest::newRow("UTF-16 with its mark")
      << "utf16.sma"
      << QByteArray(
             "\xFF\xFE"
             "a\0",
             4)
      << "Файл \"%1\" не в кодировке UTF-8: ошибка в строке 1, позиция 1 (байт 0)";
}

void WindowTest::openFailureShowsBoxAndKeepsText() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(QString, expectedText);
  if (!content.isEmpty()) write_bytes(path(name), content);
  QSignalSpy changes(form_->Memo1, &QPlainTextEdit::textChanged);

  open(path(name));

  QCOMPARE(boxes_.size(), std::size_t{1});
  QCOMPARE(boxes_[0].Title, Application->Title());
  QCOMPARE(boxes_[0].Text, expectedText.arg(path(name)));
  QCOMPARE(boxes_[0].Icon, QMessageBox::Critical);
  QCOMPARE(boxes_[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(form_->Memo1->Lines->Text(), kStartText);
  QCOMPARE(changes.count(), 0);
  QVERIFY(form_->Memo1->updatesEnabled());
}

void WindowTest::saveWritesScriptFile_data() {
  QTest::addColumn<QString>("chosenName");
  QTest::addColumn<QString>("target");
  QTest::addColumn<bool>("targetExists");

  QTest::newRow("no extension") << "test"
                                << "test.sma" << false;
  QTest::newRow("another extension") << "plugin.txt"
                                     << "plugin.txt.sma" << false;
  QTest::newRow("already .sma") << "x.sma"
                                << "x.sma" << true;
  QTest::newRow("already .SMA") << "X.SMA"
                                << "X.SMA" << false;
  QTest::newRow("existing target") << "old"
                                   << "old.sma" << true;
}

void WindowTest::saveWritesScriptFile() {
  QFETCH(QString, chosenName);
  QFETCH(QString, target);
  QFETCH(bool, targetExists);
  if (targetExists) write_bytes(path(target), QByteArray(1000, 'z'));

  TCommonDialog::QueueAnswer({true, path(chosenName)});
  QTest::mouseClick(form_->Button2, Qt::LeftButton);

  QVERIFY(boxes_.empty());
  QCOMPARE(folder_entries(), QStringList{target});
  QCOMPARE(read_bytes(path(target)), kSignature + kStartText.toUtf8());
  QCOMPARE(form_->Memo1->Lines->Text(), kStartText);
}

void WindowTest::saveFailureShowsBox() {
  TCommonDialog::QueueAnswer({true, path("no folder/test")});
  QTest::mouseClick(form_->Button2, Qt::LeftButton);

  QCOMPARE(boxes_.size(), std::size_t{1});
  QCOMPARE(boxes_[0].Text, QStringLiteral("Cannot create file \"%1\". No such file or directory.")
                               .arg(path("no folder/test.sma")));
  QVERIFY(folder_entries().isEmpty());
}

void WindowTest::eachDialogRemembersItsOwnChoice() {
  write_bytes(path("a.txt"), "a");
  TCommonDialog::QueueAnswer({true, path("a.txt"), 2});
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  TCommonDialog::QueueAnswer({true, path("b")});
  QTest::mouseClick(form_->Button2, Qt::LeftButton);

  QCOMPARE(form_->OpenDialog1->FileName, path("a.txt"));
  QCOMPARE(form_->OpenDialog1->FilterIndex, 2);
  QCOMPARE(form_->SaveDialog1->FileName, path("b"));
  QCOMPARE(form_->SaveDialog1->FilterIndex, 1);

  // Shown again, each offers its own last choice.
  const auto open_dialog = form_->OpenDialog1->CreateFileDialog();
  QCOMPARE(open_dialog->selectedFiles(), QStringList{path("a.txt")});
  QCOMPARE(open_dialog->selectedNameFilter(), QStringLiteral("TextFiles"));
  const auto save_dialog = form_->SaveDialog1->CreateFileDialog();
  QCOMPARE(save_dialog->selectedFiles(), QStringList{path("b")});
}

void WindowTest::homePageGoesToShellAndIgnoresFailure() {
  QTest::mouseClick(form_->Button3, Qt::LeftButton);

  QCOMPARE(shell_calls_.size(), std::size_t{1});
  const TShellRequest& call = shell_calls_[0];
  QCOMPARE(call.Owner, nullptr);
  QCOMPARE(call.Operation, QStringLiteral("open"));
  QCOMPARE(call.File, kHomePageUrl);
  QVERIFY(call.File.startsWith(QStringLiteral("https://")));
  QCOMPARE(call.Parameters, QString());
  QCOMPARE(call.Directory, QString());
  QCOMPARE(call.ShowCmd, SW_SHOWNORMAL);
  QVERIFY(boxes_.empty());
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
