// The window as the form description builds it, and the three commands run
// through real clicks, with scripted dialogs, a recorded error box and a
// stand-in shell; a file that is not UTF-8 through the real encoding dialog.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/qt/qt_widgets.h"
#include "platform/shell.h"
#include "scripttext/script/script_file.h"
#include "scripttext/script/script_preview.h"
#include "tests/home_page_given.h"
#include "tests/support/qt_files.h"
#include "tests/support/qt_form_test.h"
#include "tests/support/qt_modal.h"
#include "window/Unit1.h"

namespace {

using platform::qt::to_qstring;
using platform::qt::to_unicode;
using platform::qt::widget_of;
using qt_files::kSignature;
using qt_files::read_bytes;
using qt_files::write_bytes;

// The text ends in CR LF, so the editor shows a first line and an empty second one, as startText
// checks. Tests compare against this constant wherever the editor must be unchanged, and saving it
// must give the same characters, line ending included, as UTF-8.
const QString kStartText = QStringLiteral("Сюда можно вставить код плагина\r\n");

// A file of tests/fixtures/encodings.
QString fixture(const QString& name) {
  // The macro has to expand to a string literal, since it is joined to the folder name at compile
  // time. The name passed in carries its own extension: .sma for the input, .expected for the text
  // it should read as.
  return QStringLiteral(QUORVANE_FIXTURES "/encodings/") + name;
}

// A fixture's expected text (UTF-8) as the editor holds it: CR LF throughout.
QString editor_text_of(const QByteArray& utf8) {
  QString text = QString::fromUtf8(utf8);
  // CR LF is reduced before a lone CR is, or each CR LF would turn into two line breaks. For
  // example "a\r\nb\rc" becomes "a\nb\nc" here and "a\r\nb\r\nc" on the next line.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  return text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

// The candidates that the window offers for a file's bytes: detection's, best
// first, then the other encodings that read it; none when it does not ask.
std::vector<scripttext::EncodingCandidate> candidates_for(const QByteArray& bytes) {
  const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
  const scripttext::ScriptOpening opening = scripttext::examine_script_bytes(view);
  // An empty result stands for two cases: the bytes open without a question, or detection found no
  // candidate at all. Tests queue an encoding answer only when the result is not empty, because
  // cleanup fails on an answer that nothing asked for.
  if (opening.at_once || opening.detection.candidates.empty()) return {};
  return scripttext::offered_candidates(view, opening.detection.candidates);
}

// The preview as the dialog's editor gives it back: LF between lines.
QString preview_for(const QByteArray& bytes, const scripttext::EncodingCandidate& candidate) {
  // The view borrows the bytes, which must outlive the call. QPlainTextEdit::toPlainText separates
  // lines with LF, so CR LF is reduced to LF before the two previews can be compared.
  return to_qstring(scripttext::preview_text(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                             candidate))
      .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QStringList names_of(const std::vector<scripttext::EncodingCandidate>& candidates) {
  QStringList names;
  for (const auto& candidate : candidates)
    names << QString::fromStdString(scripttext::candidate_name(candidate));
  return names;
}

// The lookup goes by object name, so the list must keep the name EncodingList; the tests use the
// result directly, to read rows and to send keys to.
QListWidget* list_of(QDialog& dialog) {
  return dialog.findChild<QListWidget*>(QStringLiteral("EncodingList"));
}
QString preview_of(QDialog& dialog) {
  return dialog.findChild<QPlainTextEdit*>(QStringLiteral("Preview"))->toPlainText();
}
QStringList items_of(QDialog& dialog) {
  QStringList items;
  for (int i = 0; i < list_of(dialog)->count(); ++i) items << list_of(dialog)->item(i)->text();
  return items;
}

// An answer to the encoding question, as opposed to the file dialogs' answers, which are built
// from a name. The index is a row of the offered candidates, so 0 takes the first one; the other
// fields keep their defaults.
TDialogAnswer encoding_answer(bool confirm, int index) {
  TDialogAnswer answer;
  answer.Confirm = confirm;
  answer.ItemIndex = index;
  return answer;
}

// Position of each focusable component in the Tab chain, starting at the form.
int tab_index(QWidget* form, QWidget* component) {
  int index = 0;
  // The focus chain is a ring, so the walk ends when it is back at the form.
  for (QWidget* w = form->nextInFocusChain(); w != form; w = w->nextInFocusChain()) {
    // Widgets that Tab does not reach are not counted, nor are those nested inside another
    // component, such as the parts of a scroll area. The numbers therefore run over the form's own
    // components alone: Button1 0, Button2 1, Memo1 2, Button3 3.
    if (!(w->focusPolicy() & Qt::TabFocus) || w->parentWidget() != form) continue;
    if (w == component) return index;
    ++index;
  }
  // The component was never met as a Tab stop. The layout row of Image1 expects this value.
  return -1;
}

QString class_of(const TComponent& component) {
  if (dynamic_cast<const TImage*>(&component) != nullptr) return QStringLiteral("TImage");
  if (dynamic_cast<const TButton*>(&component) != nullptr) return QStringLiteral("TButton");
  if (dynamic_cast<const TMemo*>(&component) != nullptr) return QStringLiteral("TMemo");
  // The save dialog is tried before the open dialog because a dynamic_cast to a base class
  // succeeds too: a save dialog derived from TOpenDialog would be reported as TOpenDialog if the
  // two lines were swapped.
  if (dynamic_cast<const TSaveDialog*>(&component) != nullptr) return QStringLiteral("TSaveDialog");
  if (dynamic_cast<const TOpenDialog*>(&component) != nullptr) return QStringLiteral("TOpenDialog");
  // A class not listed above yields a name that matches no expected entry, so a new kind of
  // component fails the comparison instead of passing unnoticed.
  return QStringLiteral("?");
}

// The pointer is borrowed from the form's own list and must not be kept beyond the form. Names are
// compared exactly, case included, and an unknown name gives null.
const TComponent* find_component(const TForm& form, const QString& name) {
  for (const auto& component : form.Components()) {
    if (QString::fromStdString(component->Name()) == name) return component.get();
  }
  return nullptr;
}

QWidget* widget(const TControl* control) {
  return widget_of(control->Handle());
}
QPlainTextEdit* editor_of(const TMemo* memo) {
  return qobject_cast<QPlainTextEdit*>(widget(memo));
}
QString text_of(const TMemo* memo) {
  return to_qstring(memo->Lines->Text());
}

// A drag from another program over `target`, then the drop, as Qt delivers
// them; the action the drop was taken with, or none when it was refused.
Qt::DropAction drop_on(QWidget* target, const QMimeData& data) {
  // Both actions are offered so that the result tells which one the target chose; with copy alone
  // on offer, a target that would move the file could not be told apart.
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  const QPoint at(10, 10);
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // Qt gives a drop only to a widget that accepted the drag when it entered, so a refusal here
  // ends the attempt. Both events are sent synchronously and only point at the data, which the
  // caller keeps alive until the function returns.
  if (!enter.isAccepted()) return Qt::IgnoreAction;
  QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

}  // namespace

// Each test drives a fresh form: it queues the answers that dialogs will take, clicks a real
// button, then checks the editor's text, the recorded boxes, the files in the test's folder or the
// recorded shell calls. A slot ending in _data supplies the rows for the slot of the same name.
// QObject has to stay the first base class, as moc requires; FormTest adds the folder, the path
// helpers and the recorded boxes.
class WindowTest : public QObject, qt_form_test::FormTest {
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
  void enterClicksTheFocusedButton_data();
  void enterClicksTheFocusedButton();

  void cancelChangesNothing_data();
  void cancelChangesNothing();
  void openReplacesText();
  void openFailureShowsBoxAndKeepsText_data();
  void openFailureShowsBoxAndKeepsText();
  void legacyFileOpensInTheChosenEncoding_data();
  void legacyFileOpensInTheChosenEncoding();
  void dialogOffersTheDetectedCandidatesWithTheirPreview();
  void cancellingTheQuestionLeavesTheEditorAsItWas();
  void utf16FileOpensWithoutAQuestion_data();
  void utf16FileOpensWithoutAQuestion();
  void saveWritesScriptFile_data();
  void saveWritesScriptFile();
  void saveFailureShowsBox();
  void eachDialogRemembersItsOwnChoice();
  void droppedFileOpensAsIfChosen_data();
  void droppedFileOpensAsIfChosen();
  void droppedTextIsInserted_data();
  void droppedTextIsInserted();
  void homePageGoesToShellAndIgnoresFailure();
  void fileOnTheCommandLineOpensAtStart_data();
  void fileOnTheCommandLineOpensAtStart();

 private:
  QStringList folder_entries() const { return QDir(folder_->path()).entryList(QDir::Files); }
  QWidget* window() const { return widget_of(form_->Handle()); }
  void click(const TButton* button) { QTest::mouseClick(widget(button), Qt::LeftButton); }
  void open(const QString& full_name) {
    // The answer must be queued before the click, because the click runs the whole command before
    // it returns. Only the file dialog is answered here; a test whose file leads to the encoding
    // question has to answer that one itself.
    QueueDialogAnswer({true, to_unicode(full_name)});
    click(form_->Button1);
  }

  std::unique_ptr<TForm1> form_;
  // Filled by the hook that init installs, one entry for each request in the order made, and
  // emptied before each test.
  std::vector<TShellRequest> shell_calls_;
};

void WindowTest::init() {
  form_ = std::make_unique<TForm1>();
  start_form_test();
  shell_calls_.clear();
  // The hook captures this object, so cleanup replaces it with an empty one. It reports failure in
  // every test, which is how the home page test can show that a failed start brings up no box.
  SetShellHook([this](const TShellRequest& request) {
    shell_calls_.push_back(request);
    return std::intptr_t{2};  // the file was not found
  });
  // Answers that a failed test left in the queue would otherwise be taken by the first dialog of
  // the next test.
  ClearDialogAnswers();
}

void WindowTest::cleanup() {
  QCOMPARE(QueuedDialogAnswers(), std::size_t{0});  // every scripted answer was asked for
  end_form_test();
  SetShellHook({});
  form_.reset();
}

// The right edges line up: Button2 at 336 + 167, Memo1 at 8 + 495 and Button3 at 424 + 79 all end
// at 503, which leaves 8 pixels in a window 511 wide. A tab order of -1 means that Tab does not
// stop there. The caption of Memo1 is its text, and that of Image1 is not compared.
void WindowTest::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("widgetClass");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("tabOrder");

  QTest::newRow("Image1") << "Image1"
                          << "QLabel" << QRect(-8, -8, 633, 348) << "" << -1;
  QTest::newRow("Button1") << "Button1"
                           << "QPushButton" << QRect(8, 8, 89, 25) << "Открыть" << 0;
  QTest::newRow("Button2") << "Button2"
                           << "QPushButton" << QRect(336, 8, 167, 25) << "Перекодировать и сохранить" << 1;
  QTest::newRow("Memo1") << "Memo1"
                         << "QPlainTextEdit" << QRect(8, 160, 495, 122) << kStartText << 2;
  QTest::newRow("Button3") << "Button3"
                           << "QPushButton" << QRect(424, 129, 79, 25) << "TALVIRO" << 3;
}

void WindowTest::layout() {
  QFETCH(QString, name);
  QFETCH(QString, widgetClass);
  QFETCH(QRect, geometry);
  QFETCH(QString, caption);
  QFETCH(int, tabOrder);

  auto* component = window()->findChild<QWidget*>(name);
  QVERIFY(component != nullptr);
  // The widget found by its Qt object name must be the very one behind the component of that name,
  // so the two ways of naming cannot drift apart.
  QCOMPARE(component, widget(dynamic_cast<const TControl*>(find_component(*form_, name))));
  // The meta-object names the exact class, so a subclass with its own Q_OBJECT would not match
  // here.
  QCOMPARE(QString::fromLatin1(component->metaObject()->className()), widgetClass);
  QCOMPARE(component->geometry(), geometry);
  if (auto* button = qobject_cast<QPushButton*>(component)) QCOMPARE(button->text(), caption);
  if (name == u"Memo1") QCOMPARE(text_of(form_->Memo1), caption);
  QCOMPARE(tab_index(window(), component), tabOrder);
}

void WindowTest::componentsInDescriptionOrder() {
  QStringList components;
  for (const auto& component : form_->Components()) {
    components << QString::fromStdString(component->Name()) + u':' + class_of(*component);
  }
  QCOMPARE(components,
           QStringList({"Image1:TImage", "Button1:TButton", "Button2:TButton", "Memo1:TMemo",
                        "Button3:TButton", "SaveDialog1:TSaveDialog", "OpenDialog1:TOpenDialog"}));

  // The picture comes first among the form's widgets, so it lies beneath the others.
  QStringList widgets;
  for (QObject* child : window()->children()) {
    // Children that are not widgets are passed over, as are widgets without a name. The two
    // dialogs are components but not child widgets, so they are missing from this second list.
    if (child->isWidgetType() && !child->objectName().isEmpty()) widgets << child->objectName();
  }
  QCOMPARE(widgets, QStringList({"Image1", "Button1", "Button2", "Memo1", "Button3"}));
}

void WindowTest::dialogs_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("save");
  QTest::addColumn<QString>("filter");

  // A filter alternates labels and patterns, separated by bars: this one holds two pairs,
  // SmallFiles with *.sma; and TextFiles with *.txt;. FilterIndex counts the pairs from 1, so the
  // 1 expected of both dialogs is the first pair, and 2 would select TextFiles.
  QTest::newRow("OpenDialog1") << "OpenDialog1" << false << "SmallFiles|*.sma;|TextFiles|*.txt;";
  QTest::newRow("SaveDialog1") << "SaveDialog1" << true << "SmallScripts|*.sma;";
}

void WindowTest::dialogs() {
  QFETCH(QString, name);
  QFETCH(bool, save);
  QFETCH(QString, filter);

  const auto* dialog = dynamic_cast<const TCommonDialog*>(find_component(*form_, name));
  QVERIFY(dialog != nullptr);
  QCOMPARE(dialog->IsSaveDialog(), save);
  QCOMPARE(to_qstring(dialog->Filter), filter);
  QCOMPARE(dialog->FilterIndex, 1);
  QCOMPARE(to_qstring(dialog->FileName), QString());
}

void WindowTest::windowSettings() {
  QWidget* form = window();
  QCOMPARE(form->windowTitle(), QStringLiteral("Quorvane"));
  QCOMPARE(to_qstring(form_->Caption()), QStringLiteral("Quorvane"));
  const Qt::WindowFlags flags = form->windowFlags();
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  // Equal minimum and maximum sizes fix the window's size, in keeping with the missing maximize
  // button.
  QCOMPARE(form->minimumSize(), QSize(511, 290));
  QCOMPARE(form->maximumSize(), QSize(511, 290));
  QCOMPARE(form->font().family(), QStringLiteral("Segoe UI"));
  QCOMPARE(form->font().pixelSize(), 11);
  // The button is checked as well, to show that the form's font reaches its children.
  QCOMPARE(widget(form_->Button2)->font().pixelSize(), 11);
  QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
  QVERIFY(!form->windowIcon().isNull());

  auto* image = qobject_cast<QLabel*>(widget(form_->Image1));
  QVERIFY(image != nullptr);
  // The picture is drawn unscaled from the label's top left corner, which lies at -8, -8. It
  // therefore reaches to 521 - 8 = 513 across and 300 - 8 = 292 down, just past the window's 511
  // by 290, and leaves no bare strip at the right or the bottom.
  QCOMPARE(image->pixmap().size(), QSize(521, 300));
  QVERIFY(!image->hasScaledContents());
  QCOMPARE(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
  // The label spans the whole window, so mouse events on bare picture have to pass through it to
  // the form.
  QVERIFY(image->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void WindowTest::editorSettings() {
  QPlainTextEdit* memo = editor_of(form_->Memo1);
  QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // Lines wrap at the editor's width, so the horizontal bar can stay off without hiding text.
  QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  QVERIFY(memo->tabChangesFocus());
  QVERIFY(!memo->isReadOnly());
  QCOMPARE(form_->Memo1->MaxLength, 0);
}

void WindowTest::startText() {
  QCOMPARE(text_of(form_->Memo1), kStartText);
  // textCursor() returns a copy, so moving it leaves the editor's own caret alone. Blocks count
  // from 0: block 1, empty, is what follows the single CR LF at the end of the start text.
  QTextCursor cursor = editor_of(form_->Memo1)->textCursor();
  cursor.movePosition(QTextCursor::End);
  QCOMPARE(cursor.blockNumber(), 1);
  QCOMPARE(cursor.block().text(), QString());
}

void WindowTest::tabMovesFocusFromEditorToButton3() {
  form_->Show();
  // Keyboard focus is given only within an active window, so the test waits for that before it
  // sets the focus.
  QVERIFY(QTest::qWaitForWindowActive(window()));
  QWidget* memo = widget(form_->Memo1);
  memo->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), memo);
  QTest::keyClick(memo, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), widget(form_->Button3));
  // Tab must only move the focus; a tab character typed into the editor would show up here.
  QCOMPARE(text_of(form_->Memo1), kStartText);
}

void WindowTest::enterClicksTheFocusedButton_data() {
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("key");
  QTest::newRow("Button1, Return") << 1 << int(Qt::Key_Return);
  QTest::newRow("Button2, keypad Enter") << 2 << int(Qt::Key_Enter);
  QTest::newRow("Button3, Return") << 3 << int(Qt::Key_Return);
}

void WindowTest::enterClicksTheFocusedButton() {
  QFETCH(int, button);
  QFETCH(int, key);
  const std::array<TButton*, 3> buttons{form_->Button1, form_->Button2, form_->Button3};
  for (const TButton* each : buttons) {
    const auto* push_button = qobject_cast<QPushButton*>(widget(each));
    // With neither property set, no button can be clicked by Enter while the focus is elsewhere;
    // the key has to reach the focused button itself.
    QVERIFY(!push_button->autoDefault());
    QVERIFY(!push_button->isDefault());
  }
  int clicks = 0;
  // The row's number counts from 1 and the array from 0. Replacing the handler keeps the real
  // command from running, so no dialog opens and the queue can stay empty.
  buttons[std::size_t(button - 1)]->OnClick = [&clicks](TObject*) { ++clicks; };
  form_->Show();
  QVERIFY(QTest::qWaitForWindowActive(window()));

  // In the editor, Enter is a line break and clicks nothing.
  QWidget* memo = widget(form_->Memo1);
  memo->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), memo);
  QTest::keyClick(memo, Qt::Key(key));
  QCOMPARE(clicks, 0);

  QWidget* focused = widget(buttons[std::size_t(button - 1)]);
  focused->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), focused);
  // The keypad's Enter arrives with the keypad modifier on a real keyboard, so the simulated key
  // carries it too.
  QTest::keyClick(focused, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
  QCOMPARE(clicks, 1);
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
  const QString text = text_of(form_->Memo1);
  const QStringList files = folder_entries();
  // The text, the file list and the spy are all taken after the optional first open, so only what
  // the cancelled dialog does is measured. The spy also catches a text that was replaced and then
  // put back.
  QSignalSpy changes(editor_of(form_->Memo1), &QPlainTextEdit::textChanged);

  // The refused answer still carries a name. Were it used in spite of the refusal, opening would
  // bring up an error box and saving would leave a file in the folder.
  QueueDialogAnswer({false, file_name("ignored")});
  click(button == 1 ? form_->Button1 : form_->Button2);

  QCOMPARE(text_of(form_->Memo1), text);
  QCOMPARE(changes.count(), 0);
  QCOMPARE(folder_entries(), files);
  QVERIFY(boxes_.empty());
}

void WindowTest::openReplacesText() {
  // One file mixes LF and a lone CR, and both become CR LF in the editor. The signature does not
  // appear in the text, and the last line, which has no ending, gets none.
  write_bytes(path("plugin.sma"), kSignature + "#include <amxmodx>\n// Привет\rend");
  open(path("plugin.sma"));
  QCOMPARE(text_of(form_->Memo1), QStringLiteral("#include <amxmodx>\r\n// Привет\r\nend"));
  QVERIFY(boxes_.empty());
}

void WindowTest::openFailureShowsBoxAndKeepsText_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");  // empty: no such file
  QTest::addColumn<QString>("expectedText");

  QTest::newRow("missing file") << "missing.sma" << QByteArray()
                                << "Cannot open file \"%1\". No such file or directory.";
  // Nothing can read binary data: the question is not asked, and the box says it is not UTF-8.
  QTest::newRow("binary data") << "binary.sma" << QByteArray("ok\r\n\0\xCF\xF0", 7)
                               << "Файл \"%1\" не в кодировке UTF-8: ошибка в строке 2, позиция 2, байт 5.";
}

void WindowTest::openFailureShowsBoxAndKeepsText() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(QString, expectedText);
  if (!content.isEmpty()) write_bytes(path(name), content);
  QSignalSpy changes(editor_of(form_->Memo1), &QPlainTextEdit::textChanged);

  open(path(name));

  QCOMPARE(boxes_.size(), std::size_t{1});
  QCOMPARE(to_qstring(boxes_[0].Title), to_qstring(Application->Title()));
  QCOMPARE(to_qstring(boxes_[0].Title), QStringLiteral("Window_test"));
  QCOMPARE(to_qstring(boxes_[0].Text), expectedText.arg(path(name)));
  QCOMPARE(boxes_[0].Type, kMessageBoxIconError | kMessageBoxOk);
  QCOMPARE(text_of(form_->Memo1), kStartText);
  // No signal at all may have been sent: the file has to be read and judged before the editor is
  // touched, not loaded and then undone.
  QCOMPARE(changes.count(), 0);
  // An editor left with updates disabled would no longer repaint, so a failed open must leave them
  // on.
  QVERIFY(widget(form_->Memo1)->updatesEnabled());
}

void WindowTest::legacyFileOpensInTheChosenEncoding_data() {
  QTest::addColumn<QString>("encoding");
  QTest::newRow("windows-1251") << "windows-1251";
  QTest::newRow("windows-1252") << "windows-1252";
  QTest::newRow("KOI8-R") << "KOI8-R";
  QTest::newRow("gb18030") << "gb18030";
  QTest::newRow("windows-874") << "windows-874";
  // Never proposed by detection, but offered since it reads the file.
  QTest::newRow("ISO-8859-5") << "ISO-8859-5";
}

// The encoding is picked in the list, whichever place detection gave it, and
// opened with Enter; then the file reads as if it had been UTF-8.
void WindowTest::legacyFileOpensInTheChosenEncoding() {
  QFETCH(QString, encoding);
  const QString script = fixture(encoding + QStringLiteral(".sma"));
  const QByteArray bytes = read_bytes(script);
  // The callback has to be in place before the file is opened, since the open call returns only
  // once the modal dialog has closed.
  const auto shown = qt_modal::when_dialog_shows([&](QDialog& dialog) {
    const qsizetype row = items_of(dialog).indexOf(encoding);
    QVERIFY2(row >= 0, qPrintable(items_of(dialog).join(u", ")));
    // Changing the row refreshes the preview at once, so it can be compared on the next line
    // without waiting. The same row number indexes the candidates because the list shows them in
    // their order.
    list_of(dialog)->setCurrentRow(int(row));
    QCOMPARE(preview_of(dialog), preview_for(bytes, candidates_for(bytes).at(std::size_t(row))));
    QTest::keyClick(list_of(dialog), Qt::Key_Return);
  });
  open(script);

  QVERIFY(*shown);
  QVERIFY(boxes_.empty());
  QCOMPARE(text_of(form_->Memo1),
           editor_text_of(read_bytes(fixture(encoding + QStringLiteral(".expected")))));

  // Recode and save writes it as UTF-8, as always.
  QueueDialogAnswer({true, file_name("recoded")});
  click(form_->Button2);
  QCOMPARE(read_bytes(path("recoded.sma")), kSignature + text_of(form_->Memo1).toUtf8());
}

void WindowTest::dialogOffersTheDetectedCandidatesWithTheirPreview() {
  const QString script = fixture(QStringLiteral("windows-1251.sma"));
  const QByteArray bytes = read_bytes(script);
  const auto candidates = candidates_for(bytes);
  // The callback moves down to a second row and reads the second candidate, so there must be at
  // least two.
  QVERIFY(candidates.size() >= 2);
  const auto shown = qt_modal::when_dialog_shows([&](QDialog& dialog) {
    QCOMPARE(dialog.parentWidget(), window());
    QCOMPARE(items_of(dialog), names_of(candidates));
    QCOMPARE(list_of(dialog)->currentRow(), 0);
    QCOMPARE(preview_of(dialog), preview_for(bytes, candidates[0]));
    QVERIFY2(preview_of(dialog).startsWith(QStringLiteral("3: // Плагин приветствия")),
             qPrintable(preview_of(dialog)));
    QTest::keyClick(list_of(dialog), Qt::Key_Down);
    QCOMPARE(preview_of(dialog), preview_for(bytes, candidates[1]));
    // Escape closes the dialog; without it the open call would not return.
    QTest::keyClick(list_of(dialog), Qt::Key_Escape);
  });
  open(script);
  QVERIFY(*shown);
}

// As after an open that failed: the text, its caret, undo and modified state
// stay, and the open dialog offers the file next time.
void WindowTest::cancellingTheQuestionLeavesTheEditorAsItWas() {
  QPlainTextEdit* editor = editor_of(form_->Memo1);
  // Typing makes the document modified and gives it an undo step, and the caret is then moved off
  // the end with a word selected. A freshly loaded text would have none of this, so a reload would
  // be noticed. The spy is created after the typing and counts only what the open does.
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, QStringLiteral("typed"));
  editor->moveCursor(QTextCursor::Start);
  editor->moveCursor(QTextCursor::NextWord, QTextCursor::KeepAnchor);
  const QString text = text_of(form_->Memo1);
  const QTextCursor caret = editor->textCursor();
  QVERIFY(editor->document()->isUndoAvailable());
  QVERIFY(editor->document()->isModified());
  QSignalSpy changes(editor, &QPlainTextEdit::textChanged);

  const QString script = fixture(QStringLiteral("windows-1251.sma"));
  const auto shown =
      qt_modal::when_dialog_shows([](QDialog& dialog) { QTest::keyClick(list_of(dialog), Qt::Key_Escape); });
  open(script);

  QVERIFY(*shown);
  QCOMPARE(text_of(form_->Memo1), text);
  QCOMPARE(changes.count(), 0);
  QCOMPARE(editor->textCursor(), caret);
  QVERIFY(editor->document()->isUndoAvailable());
  QVERIFY(editor->document()->isModified());
  QVERIFY(boxes_.empty());
  // The file dialog itself was confirmed; only the later question was cancelled, so the chosen
  // name has already been kept.
  QCOMPARE(to_qstring(form_->OpenDialog1->FileName), script);
}

void WindowTest::utf16FileOpensWithoutAQuestion_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("little-endian mark") << "utf-16le-mark";
  QTest::newRow("big-endian mark") << "utf-16be-mark";
}

void WindowTest::utf16FileOpensWithoutAQuestion() {
  QFETCH(QString, name);
  const auto shown = qt_modal::when_dialog_shows([](QDialog&) {});
  open(fixture(name + QStringLiteral(".sma")));
  QCoreApplication::processEvents();  // the check above runs, and finds no dialog

  QVERIFY(!*shown);
  QVERIFY(boxes_.empty());
  QCOMPARE(text_of(form_->Memo1), editor_text_of(read_bytes(fixture(name + QStringLiteral(".expected")))));
}

// The extension .sma is added unless the name already ends in it, in either case: "test" becomes
// "test.sma", "plugin.txt" becomes "plugin.txt.sma", and "X.SMA" stays as it is.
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
  // The old content is much longer than the new: the start text takes 60 bytes as UTF-8 (27
  // Cyrillic letters of two bytes, 4 spaces, CR LF), besides the signature. If the file were
  // overwritten without being cut, the rest of the 1000 bytes would show in the comparison.
  if (targetExists) write_bytes(path(target), QByteArray(1000, 'z'));

  QueueDialogAnswer({true, file_name(chosenName)});
  click(form_->Button2);

  QVERIFY(boxes_.empty());
  // Exactly one file may exist afterwards, so neither a temporary file nor one under the name as
  // typed is left behind.
  QCOMPARE(folder_entries(), QStringList{target});
  QCOMPARE(read_bytes(path(target)), kSignature + kStartText.toUtf8());
  QCOMPARE(text_of(form_->Memo1), kStartText);
}

void WindowTest::saveFailureShowsBox() {
  QueueDialogAnswer({true, file_name("no folder/test")});
  click(form_->Button2);

  QCOMPARE(boxes_.size(), std::size_t{1});
  // The message names the file with .sma already added, the path that could not be created, not
  // the one that was chosen.
  QCOMPARE(to_qstring(boxes_[0].Text), QStringLiteral("Cannot create file \"%1\". No such file or directory.")
                                           .arg(path("no folder/test.sma")));
  QVERIFY(folder_entries().isEmpty());
}

void WindowTest::eachDialogRemembersItsOwnChoice() {
  write_bytes(path("a.txt"), "a");
  // The third value is the filter chosen in the dialog, here the second pair; the save answer
  // below gives none, and its dialog stays at 1.
  QueueDialogAnswer({true, file_name("a.txt"), 2});
  click(form_->Button1);
  QueueDialogAnswer({true, file_name("b")});
  click(form_->Button2);

  QCOMPARE(to_qstring(form_->OpenDialog1->FileName), path("a.txt"));
  QCOMPARE(form_->OpenDialog1->FilterIndex, 2);
  // The save dialog remembers the name as chosen, "b", although the file is written with the
  // extension added.
  QCOMPARE(to_qstring(form_->SaveDialog1->FileName), path("b"));
  QCOMPARE(form_->SaveDialog1->FilterIndex, 1);

  // Shown again, each offers its own last choice.
  const auto open_dialog = platform::qt::create_file_dialog(*form_->OpenDialog1);
  QCOMPARE(open_dialog->selectedFiles(), QStringList{path("a.txt")});
  QCOMPARE(open_dialog->selectedNameFilter(), QStringLiteral("TextFiles"));
  const auto save_dialog = platform::qt::create_file_dialog(*form_->SaveDialog1);
  QCOMPARE(save_dialog->selectedFiles(), QStringList{path("b")});
}

void WindowTest::droppedFileOpensAsIfChosen_data() {
  QTest::addColumn<bool>("onEditor");
  QTest::addColumn<QByteArray>("content");  // empty: no such file
  QTest::addColumn<QString>("openedText");  // empty: the start text stays
  QTest::addColumn<QString>("boxText");     // empty: no box

  QTest::newRow("script on the editor") << true << QByteArray("new x\n") << "new x\r\n"
                                        << "";
  QTest::newRow("script on the window") << false << QByteArray("new x\n") << "new x\r\n"
                                        << "";
  QTest::newRow("binary data") << true << QByteArray("ok\r\n\0\xCF\xF0", 7) << ""
                               << "Файл \"%1\" не в кодировке UTF-8: ошибка в строке 2, позиция 2, байт 5.";
  // The question is answered with the first, likeliest candidate.
  QTest::newRow("Windows-1251 text") << false
                                     << QByteArray("ok\r\n// \xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0\n")
                                     << "ok\r\n// Привет, мир\r\n"
                                     << "";
  QTest::newRow("missing file") << false << QByteArray() << ""
                                << "Cannot open file \"%1\". No such file or directory.";
}

void WindowTest::droppedFileOpensAsIfChosen() {
  QFETCH(bool, onEditor);
  QFETCH(QByteArray, content);
  QFETCH(QString, openedText);
  QFETCH(QString, boxText);
  const QString script = path(QStringLiteral("dropped.sma"));
  if (!content.isEmpty()) write_bytes(script, content);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(script)});

  if (!candidates_for(content).empty()) QueueDialogAnswer(encoding_answer(true, 0));
  // QPlainTextEdit is a scroll area, so what is dragged over its text arrives at the viewport and
  // not at the editor widget.
  QWidget* target = onEditor ? editor_of(form_->Memo1)->viewport() : window();
  // Taken as a copy even where a move is offered: the other program keeps its file.
  QCOMPARE(drop_on(target, data), Qt::CopyAction);
  QCOMPARE(text_of(form_->Memo1), kStartText);  // the drop is answered before the file is read
  QCoreApplication::processEvents();

  QCOMPARE(text_of(form_->Memo1), openedText.isEmpty() ? kStartText : openedText);
  QCOMPARE(boxes_.size(), std::size_t(boxText.isEmpty() ? 0 : 1));
  if (!boxText.isEmpty()) QCOMPARE(to_qstring(boxes_[0].Text), boxText.arg(script));
  // The name is kept even in the rows where the open fails, just as when the file is chosen in the
  // dialog.
  QCOMPARE(to_qstring(form_->OpenDialog1->FileName), script);
  // A dropped file must still be there, and a missing one must not have been created.
  QVERIFY(QFile::exists(script) == !content.isEmpty());
}

void WindowTest::droppedTextIsInserted_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("url");
  QTest::newRow("text") << "dropped"
                        << "";
  QTest::newRow("a web address") << ""
                                 << "https://talviro.example/dropped";
}

// Each row fills either the text or the address, and the empty one is left out of the data. An
// address that is not a local file goes in as text, so the open dialog's name stays empty.
void WindowTest::droppedTextIsInserted() {
  QFETCH(QString, text);
  QFETCH(QString, url);
  QMimeData data;
  if (!text.isEmpty()) data.setText(text);
  if (!url.isEmpty()) data.setUrls({QUrl(url)});

  QVERIFY(drop_on(editor_of(form_->Memo1)->viewport(), data) != Qt::IgnoreAction);
  const QString inserted = text.isEmpty() ? url : text;
  QString edited = text_of(form_->Memo1);
  QVERIFY2(edited.contains(inserted), qPrintable(edited));
  // Taking the inserted piece out must give back the start text, which holds wherever in the
  // editor the drop landed. remove() changes the string in place, so the check for its presence
  // comes first.
  QCOMPARE(edited.remove(inserted), kStartText);
  QVERIFY(boxes_.empty());
  QCOMPARE(to_qstring(form_->OpenDialog1->FileName), QString());

  // The form's own window takes no text.
  QCOMPARE(drop_on(window(), data), Qt::IgnoreAction);
}

void WindowTest::homePageGoesToShellAndIgnoresFailure() {
  click(form_->Button3);

  QCOMPARE(shell_calls_.size(), std::size_t{1});
  const TShellRequest& call = shell_calls_[0];
  QCOMPARE(call.Owner, nullptr);
  QCOMPARE(to_qstring(call.Operation), QStringLiteral("open"));
  // The address that the build was given, not a copy of it.
  QCOMPARE(to_qstring(call.File), QString::fromUtf8(QUORVANE_HOME_PAGE_GIVEN));
  QCOMPARE(to_qstring(call.Parameters), QString());
  QCOMPARE(to_qstring(call.Directory), QString());
  QCOMPARE(call.ShowCmd, SW_SHOWNORMAL);
  QVERIFY(boxes_.empty());
}

void WindowTest::fileOnTheCommandLineOpensAtStart_data() {
  QTest::addColumn<QStringList>("arguments");  // names relative to the current folder
  QTest::addColumn<QString>("openedText");     // empty: the start text stays
  QTest::addColumn<QString>("boxText");        // empty: no box

  QTest::newRow("UTF-8 script") << QStringList{"first.sma"} << "first\r\n"
                                << "";
  QTest::newRow("the first of two") << QStringList{"first.sma", "second.sma"} << "first\r\n"
                                    << "";
  QTest::newRow("a name outside ASCII") << QStringList{"плагин.sma"} << "плагин\r\n"
                                        << "";
  // The question is answered with the first, likeliest candidate.
  QTest::newRow("Windows-1251 text") << QStringList{"cp1251.sma"} << "ok\r\n// Привет, мир\r\n"
                                     << "";
  // A second, readable file is given to show that it is not tried when the first one fails.
  QTest::newRow("missing file") << QStringList{"missing.sma", "first.sma"} << ""
                                << "Cannot open file \"%1\". No such file or directory.";
}

// The whole start-up of the program, as main runs it, with the command line's
// file opened once the window shows and the window left up whatever happens.
void WindowTest::fileOnTheCommandLineOpensAtStart() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, openedText);
  QFETCH(QString, boxText);
  write_bytes(path("first.sma"), "first\n");
  write_bytes(path("second.sma"), "second\n");
  write_bytes(path("плагин.sma"), "плагин\n");
  const QByteArray cp1251("ok\r\n// \xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0\n");
  write_bytes(path("cp1251.sma"), cp1251);
  if (arguments.front() == "cp1251.sma" && !candidates_for(cp1251).empty()) {
    QueueDialogAnswer(encoding_answer(true, 0));
  }
  const QString first = path(arguments.front());
  const QString before = QDir::currentPath();
  // The arguments are bare names, so the program resolves them against the current folder; the
  // open dialog is later expected to hold the full path.
  QVERIFY(QDir::setCurrent(folder_->path()));

  std::vector<QByteArray> bytes{"quorvane"};
  for (const QString& argument : arguments) bytes.push_back(QFile::encodeName(argument));
  std::vector<char*> argv(bytes.size());
  // The pointers are taken only after the last argument was added, as a growing vector may move
  // its elements. argv then gets the closing null, which argc does not count: two file names give
  // an argc of 3 and four entries in argv.
  std::transform(bytes.begin(), bytes.end(), argv.begin(),
                 [](QByteArray& argument) { return argument.data(); });
  argv.push_back(nullptr);
  int argc = int(bytes.size());
  Application->Initialize(argc, argv.data());
  TForm1* started = nullptr;
  Application->CreateForm<TForm1>(started);
  QString text;
  QString offered;
  bool visible = false;
  // The timer fires once Run has started the event loop, and exit makes Run return. What the
  // checks need is copied out here, while the window is up, so that nothing after Run has to touch
  // the form.
  QTimer::singleShot(0, [&] {
    text = text_of(started->Memo1);
    offered = to_qstring(started->OpenDialog1->FileName);
    visible = widget_of(started->Handle())->isVisible();
    QCoreApplication::exit(0);
  });
  Application->Run();
  Application->Initialize();  // the other tests have no command line
  // The command line and the current folder are put back before the comparisons below, because a
  // failing one returns from the function at once and would leave both changed for later tests.
  QVERIFY(QDir::setCurrent(before));

  QCOMPARE(text, openedText.isEmpty() ? kStartText : openedText);
  QVERIFY(visible);
  QCOMPARE(offered, first);
  QCOMPARE(boxes_.size(), std::size_t(boxText.isEmpty() ? 0 : 1));
  if (!boxText.isEmpty()) QCOMPARE(to_qstring(boxes_[0].Text), boxText.arg(first));
}

// The macro supplies main: it creates the QApplication and runs the private slots. The generated
// moc file is included below since the class with Q_OBJECT is declared in a source file and not in
// a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
