// The platform layer on a small form of its own: the application title and
// error box, filters and dialogs, and the editor's exact text through real files.

#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/qt/qt_widgets.h"
#include "tests/support/qt_files.h"
#include "tests/support/qt_form_test.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count; GCC ships the run time without this header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using platform::qt::to_qstring;
using platform::qt::to_unicode;
using platform::qt::widget_of;
using qt_files::kSignature;
using qt_files::read_bytes;
using qt_files::write_bytes;

// Bound without a call, so the tests write utf8() wherever a load or a save needs the encoding.
const auto& utf8 = scripttext::TUTF8Encoding::UTF8;

// A form with one control of each kind the tests use. The pointers are null until the constructor
// reads the description, which fills them through the member pointers in kTestComponents; after
// that the tests use them unchecked. A control added here therefore also needs an entry in that
// table.
class TTestForm : public TForm {
 public:
  TTestForm();

  TButton* Button1 = nullptr;
  TMemo* Memo1 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;
  TSaveDialog* SaveDialog1 = nullptr;
};

// Each entry ties a member of TTestForm to the properties its control starts with. The array size
// is written out by hand, so a fifth entry does not compile until the 4 is raised. Both dialogs
// start with an empty filter; fileDialogSettings sets its own.
constexpr std::array<TComponentDescription<TTestForm>, 4> kTestComponents{{
    TButtonDescription<TTestForm>{&TTestForm::Button1,
                                  {.Name = "Button1", .Bounds = {8, 8, 80, 25}, .Caption = u"Button1"}},
    TMemoDescription<TTestForm>{&TTestForm::Memo1,
                                {.Name = "Memo1",
                                 .Bounds = {8, 40, 280, 150},
                                 .Lines = {},
                                 .TabOrder = 1,
                                 .ScrollBars = TScrollStyle::ssVertical}},
    TOpenDialogDescription<TTestForm>{&TTestForm::OpenDialog1, {.Name = "OpenDialog1", .Filter = u""}},
    TSaveDialogDescription<TTestForm>{&TTestForm::SaveDialog1, {.Name = "SaveDialog1", .Filter = u""}},
}};

// Joins the form's own properties to the component table, which has to be declared before it.
constexpr TFormDescription<TTestForm> kTestForm{
    .Properties = {.Name = "TestForm",
                   .Caption = u"Test",
                   .ClientWidth = 300,
                   .ClientHeight = 200,
                   .Font = {},
                   .Icon = ""},
    .Components = kTestComponents,
};

TTestForm::TTestForm() {
  // Without this call the four pointers would stay null and the first test to touch a control
  // would dereference null.
  ReadDescription(kTestForm);
}

// Reaches the Qt editor behind a memo, for what the memo's own interface does not show: caret,
// keys, signals and the document. The memo's handle must lead to a QPlainTextEdit, since
// qobject_cast gives null for any other widget and the result is dereferenced at once.
QPlainTextEdit& editor_of(const TMemo& memo) {
  return *qobject_cast<QPlainTextEdit*>(widget_of(memo.Handle()));
}

// Reads through the memo and not through the editor's toPlainText(), which turns U+2029, U+FDD0
// and U+FDD1 into line feeds and a no-break space into a plain one. Those are the differences the
// text tests look for.
QString text_of(const TMemo& memo) {
  return to_qstring(memo.Lines->Text());
}

// Bytes the program has allocated and not yet freed.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer puts its own allocator in place of malloc, so the C library's figures would not
  // show the program's blocks.
  return __sanitizer_get_current_allocated_bytes();
#else
  // glibc counts blocks from its arenas in uordblks and blocks mapped on their own in hblkhd. A
  // text of several megabytes is usually mapped, so the first figure alone could miss the very
  // memory being measured.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Edits made through the keyboard, as the user makes them.
enum class Edit {
  // The values travel through the test table as int and are turned back with Edit(edit) before
  // make_edit gets them.
  type_at_end,
  enter_before,
  enter_after,
  backspace,
  delete_break,
  cut_paste,
  undo,
  paste_outside
};

// Puts the caret at position, with a selection reaching back to anchor if one is given. The anchor
// has to be set first, because the second setPosition moves only the caret end.
// place_caret(editor, 8, 4) selects the characters at 4 to 7; with the default of -1 both ends
// meet and nothing is selected.
void place_caret(QPlainTextEdit& editor, int position, int anchor = -1) {
  QTextCursor cursor(editor.document());
  cursor.setPosition(anchor < 0 ? position : anchor);
  cursor.setPosition(position, QTextCursor::KeepAnchor);
  editor.setTextCursor(cursor);
}

// Positions count characters from 0: a, ?, b at 0 to 2, the break at 3, c, ?, d, ?, e at 4 to 8,
// and the end at 9. All carets below rely on that layout, so a change to the text loaded in
// editsKeepCharactersTheDocumentTakesForBreaks means recounting them.
void make_edit(QPlainTextEdit& editor, Edit edit) {
  // The document holds "a?b" and "c?d?e": each ? one character, a break at 3.
  switch (edit) {
    case Edit::type_at_end:
      editor.moveCursor(QTextCursor::End);
      QTest::keyClicks(&editor, QStringLiteral("x"));
      break;
    // Position 1 lies between "a" and U+2029, so the new break must land before that character and
    // leave it whole.
    case Edit::enter_before:
      place_caret(editor, 1);
      QTest::keyClick(&editor, Qt::Key_Return);
      break;
    case Edit::enter_after:
      place_caret(editor, 2);
      QTest::keyClick(&editor, Qt::Key_Return);
      break;
    // From position 2 Backspace takes the character at 1, the U+2029 itself, and the text becomes
    // "ab" on one line.
    case Edit::backspace:
      place_caret(editor, 2);
      QTest::keyClick(&editor, Qt::Key_Backspace);
      break;
    // Position 3 is just before the real break, so Delete joins "b" and "c" and nothing else
    // changes.
    case Edit::delete_break:
      place_caret(editor, 3);
      QTest::keyClick(&editor, Qt::Key_Delete);
      break;
    // Cuts "c?d?" and leaves "e" alone on its line; pasted at the end, it gives "ec?d?". U+FDD0
    // and U+FDD1 thus pass through the clipboard and back.
    case Edit::cut_paste:
      place_caret(editor, 8, 4);
      QTest::keyClick(&editor, Qt::Key_X, Qt::ControlModifier);
      editor.moveCursor(QTextCursor::End);
      QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
      break;
    // The undo has to bring back U+2029 as a character, not as a line break.
    case Edit::undo:
      place_caret(editor, 2);
      QTest::keyClick(&editor, Qt::Key_Backspace);
      QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
      break;
    // The text is put on the clipboard directly, so it has not passed through the editor's own
    // copy. The paste alone must keep U+2029 and U+FDD0 from turning into breaks.
    case Edit::paste_outside:
      QGuiApplication::clipboard()->setText(QString::fromUtf16(u"p\u2029q\uFDD0"));
      editor.moveCursor(QTextCursor::End);
      QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
      break;
  }
}

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. QFETCH finds a column by its name and type, while the values of a row must follow
// the order of the addColumn calls. init and cleanup run around every row, so no row sees the form
// of another.
class PlatformTest : public QObject, qt_form_test::FormTest {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void applicationTitle_data();
  void applicationTitle();
  void errorBoxText_data();
  void errorBoxText();
  void clickErrorReachesErrorBox();
  void errorBoxIsCriticalWithOneOkButton();
  void abortShowsNothing();

  void nameFilters_data();
  void nameFilters();
  void fileDialogSettings_data();
  void fileDialogSettings();

  void roundTripIsExact_data();
  void roundTripIsExact();
  void editedTextIsRebuiltExactly();
  void equalTextLeavesEditorUntouched();
  void editsKeepCharactersTheDocumentTakesForBreaks_data();
  void editsKeepCharactersTheDocumentTakesForBreaks();
  void copyGivesTheCharactersThemselves();
  void loadedTextKeepsNoSpareCopy();
  void failedLoadKeepsTextAndResumesRedraw_data();
  void failedLoadKeepsTextAndResumesRedraw();
  void loadRefusesWhatItCannotHoldWithoutWaiting_data();
  void loadRefusesWhatItCannotHoldWithoutWaiting();

 private:
  // Sends a real press and release to the widget, so OnClick is reached the way a user's click
  // reaches it, with the error handling around it.
  void click(const TButton& button) { QTest::mouseClick(widget_of(button.Handle()), Qt::LeftButton); }

  // Made anew in init for each row, so handlers, MaxLength and text set by one test do not reach
  // the next.
  std::unique_ptr<TTestForm> form_;
};

// The form is built before the form test starts; cleanup goes the opposite way and ends the test
// while the form still exists.
void PlatformTest::init() {
  form_ = std::make_unique<TTestForm>();
  start_form_test();
}

void PlatformTest::cleanup() {
  end_form_test();
  form_.reset();
}

// The rows fix the rule: take what follows the last slash, cut it at the first dot, then write the
// first letter in upper case and the rest in lower. "/opt/my.Tool.v2.exe" gives "my" and then
// "My", while the dot in "/x.y/Prog" belongs to a folder and cuts nothing.
void PlatformTest::applicationTitle_data() {
  QTest::addColumn<QString>("executable");
  QTest::addColumn<QString>("title");
  QTest::newRow("upper case with extension") << "MYTOOL.EXE"
                                             << "Mytool";
  QTest::newRow("in a folder") << "/a/b/quorvane"
                               << "Quorvane";
  QTest::newRow("several dots") << "/opt/my.Tool.v2.exe"
                                << "My";
  QTest::newRow("dotted folder") << "/x.y/Prog"
                                 << "Prog";
  QTest::newRow("Cyrillic") << "ПРОГРАММА.EXE"
                            << "Программа";
  QTest::newRow("empty") << ""
                         << "";
}

void PlatformTest::applicationTitle() {
  QFETCH(QString, executable);
  QFETCH(QString, title);
  QCOMPARE(to_qstring(ApplicationTitleFor(to_unicode(executable))), title);
}

// A period is added after a letter, Latin or Cyrillic, and after a slash. A text that is empty or
// ends in a period, a parenthesis or a space is shown as it is.
void PlatformTest::errorBoxText_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("ends in a period") << "Stream write error."
                                    << "Stream write error.";
  QTest::newRow("ends in a parenthesis") << "ошибка (байт 4)"
                                         << "ошибка (байт 4)";
  QTest::newRow("ends in a space") << "text "
                                   << "text ";
  QTest::newRow("ends in a slash") << "/tmp/"
                                   << "/tmp/.";
  QTest::newRow("ends in a letter") << "Stream write error"
                                    << "Stream write error.";
  QTest::newRow("ends in a Cyrillic letter") << "Ошибка"
                                             << "Ошибка.";
}

void PlatformTest::errorBoxText() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(to_qstring(ErrorBoxText(to_unicode(message))), shown);
}

// An exception must not travel out through Qt's event handling, so what a handler throws has to
// end as a box request, collected in boxes_.
void PlatformTest::clickErrorReachesErrorBox() {
  TButton& button = *form_->Button1;
  button.OnClick = [](TObject*) { throw scripttext::EWriteError("/home/u/plugin.sma", ENOSPC); };
  click(button);

  QCOMPARE(boxes_.size(), std::size_t{1});
  // The test program's own name in title form, so renaming the executable changes this value.
  QCOMPARE(to_qstring(boxes_[0].Title), QStringLiteral("Platform_test"));
  // The system's text for ENOSPC comes without a period in the C library; the box shows exactly
  // one.
  QCOMPARE(to_qstring(boxes_[0].Text),
           QStringLiteral("Stream write error: \"/home/u/plugin.sma\". No space left on device."));
  QCOMPARE(boxes_[0].Type, kMessageBoxIconError | kMessageBoxOk);
  QCOMPARE(boxes_[0].Owner, platform::qt::handle_of(QApplication::activeWindow()));

  // A plain standard exception takes the same way as the program's own types, and gets its final
  // period. The second click also shows that the button still works after an error.
  button.OnClick = [](TObject*) { throw std::runtime_error("Ошибка"); };
  click(button);
  QCOMPARE(boxes_.size(), std::size_t{2});
  QCOMPARE(to_qstring(boxes_[1].Text), QStringLiteral("Ошибка."));
}

// Examines the box without showing it, since a shown modal box would wait for a user. It covers
// the step from the request's flags to Qt's icon and buttons.
void PlatformTest::errorBoxIsCriticalWithOneOkButton() {
  const TMessageBoxRequest request{form_->Handle(), u"Quorvane", u"Stream write error.",
                                   kMessageBoxIconError | kMessageBoxOk};
  const auto box = platform::qt::create_message_box(request);
  QCOMPARE(box->icon(), QMessageBox::Critical);
  QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box->windowTitle(), QStringLiteral("Quorvane"));
  QCOMPARE(box->text(), QStringLiteral("Stream write error."));
  QCOMPARE(box->parentWidget(), widget_of(form_->Handle()));
}

// EAbort ends a handler silently. The clicked flag proves that the handler ran; without it, a
// click that missed the button would pass too.
void PlatformTest::abortShowsNothing() {
  TButton& button = *form_->Button1;
  bool clicked = false;
  button.OnClick = [&clicked](TObject*) {
    clicked = true;
    throw EAbort();
  };
  click(button);
  QVERIFY(clicked);
  QVERIFY(boxes_.empty());
}

// A filter is a run of name and mask pairs split by "|". Inside the masks ";" becomes a space, and
// a final ";" adds no empty mask: "Scripts|*.sma;*.inc" gives "Scripts (*.sma *.inc)".
void PlatformTest::nameFilters_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QStringList>("qtFilters");
  QTest::newRow("two entries") << "SmallFiles|*.sma;|TextFiles|*.txt;"
                               << QStringList{"SmallFiles (*.sma)", "TextFiles (*.txt)"};
  QTest::newRow("one entry") << "SmallScripts|*.sma;" << QStringList{"SmallScripts (*.sma)"};
  QTest::newRow("several masks, no final ;") << "Scripts|*.sma;*.inc" << QStringList{"Scripts (*.sma *.inc)"};
  QTest::newRow("empty") << "" << QStringList{};
}

void PlatformTest::nameFilters() {
  QFETCH(QString, filter);
  QFETCH(QStringList, qtFilters);
  QCOMPARE(platform::qt::name_filters(to_unicode(filter)), qtFilters);
}

void PlatformTest::fileDialogSettings_data() {
  QTest::addColumn<bool>("save");
  QTest::newRow("open") << false;
  QTest::newRow("save") << true;
}

void PlatformTest::fileDialogSettings() {
  QFETCH(bool, save);
  // The casts give both branches one type, which the conditional operator needs for two different
  // dialog classes.
  TCommonDialog& dialog = save ? static_cast<TCommonDialog&>(*form_->SaveDialog1)
                               : static_cast<TCommonDialog&>(*form_->OpenDialog1);
  dialog.Filter = u"SmallFiles|*.sma;|TextFiles|*.txt;";
  // Counts from 1, so 2 picks the second pair, TextFiles.
  dialog.FilterIndex = 2;
  dialog.FileName = file_name("last.txt");

  const auto shown = platform::qt::create_file_dialog(dialog);
  QVERIFY(shown->testOption(QFileDialog::DontUseNativeDialog));
  // AnyFile also holds for opening, so a name that does not exist is accepted; last.txt is never
  // created here.
  QCOMPARE(shown->fileMode(), QFileDialog::AnyFile);
  QCOMPARE(shown->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // When saving, Qt's own question about replacing a file is turned off.
  QCOMPARE(shown->testOption(QFileDialog::DontConfirmOverwrite), save);
  QCOMPARE(shown->nameFilters(), QStringList({"SmallFiles (*.sma)", "TextFiles (*.txt)"}));
  QCOMPARE(shown->selectedNameFilter(), QStringLiteral("TextFiles"));
  QCOMPARE(shown->selectedFiles(), QStringList{path("last.txt")});
  // With no default suffix Qt leaves a typed name without an extension as it is.
  QCOMPARE(shown->defaultSuffix(), QString());
  QCOMPARE(shown->parentWidget(), widget_of(form_->Handle()));
}

void PlatformTest::roundTripIsExact_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QByteArray>("saved");  // after the signature

  // The literals are split because a \x escape takes every hex digit that follows: "\xA0b" would
  // be read as one escape and not as A0 and the letter b.
  QTest::newRow("no-break space") << QByteArray(
                                         "a\xC2\xA0"
                                         "b")
                                  << QByteArray(
                                         "a\xC2\xA0"
                                         "b");
  QTest::newRow("line separator") << QByteArray(
                                         "a\xE2\x80\xA8"
                                         "b")
                                  << QByteArray(
                                         "a\xE2\x80\xA8"
                                         "b");
  QTest::newRow("paragraph separator") << QByteArray(
                                              "a\xE2\x80\xA9"
                                              "b")
                                       << QByteArray(
                                              "a\xE2\x80\xA9"
                                              "b");
  QTest::newRow("U+FDD0, U+FDD1") << QByteArray(
                                         "a\xEF\xB7\x90"
                                         "b\xEF\xB7\x91")
                                  << QByteArray(
                                         "a\xEF\xB7\x90"
                                         "b\xEF\xB7\x91");
  // The leading EF BB BF is taken as the file's signature and not as text, so only the inner
  // U+FEFF is expected after the signature.
  QTest::newRow("U+FEFF inside") << QByteArray(
                                        "\xEF\xBB\xBF"
                                        "a\xEF\xBB\xBF")
                                 << QByteArray("a\xEF\xBB\xBF");
  // The length is given because QByteArray would otherwise stop at the NUL and keep only "a".
  QTest::newRow("NUL and tab") << QByteArray("a\0\tb", 4) << QByteArray("a\0\tb", 4);
  QTest::newRow("astral and Cyrillic")
      << QByteArray("\xF0\x9F\x98\x80 Привет") << QByteArray("\xF0\x9F\x98\x80 Привет");
  // A lone LF, a lone CR and a CR LF pair each count as one break and are saved as CR LF. In
  // "d\n\re" the order is LF then CR, which makes two breaks and so an empty line.
  QTest::newRow("mixed breaks") << QByteArray("a\nb\rc\r\nd\n\re\n")
                                << QByteArray("a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  // An empty file comes back as the signature alone.
  QTest::newRow("empty") << QByteArray() << QByteArray();
}

void PlatformTest::roundTripIsExact() {
  QFETCH(QByteArray, file);
  QFETCH(QByteArray, saved);
  TMemo& memo = *form_->Memo1;
  // The Cyrillic names also take both the load and the save through file names outside ASCII.
  write_bytes(path("в.sma"), file);

  memo.Lines->LoadFromFile(file_name("в.sma"), utf8());
  memo.Lines->SaveToFile(file_name("выход.sma"), utf8());

  // The signature is expected in every row, though only one of the inputs begins with it.
  QCOMPARE(read_bytes(path("выход.sma")), kSignature + saved);
}

void PlatformTest::editedTextIsRebuiltExactly() {
  TMemo& memo = *form_->Memo1;
  // 12 bytes: a, two for U+00A0, b, three for U+2028, c, NUL, two line feeds and d. The count is
  // needed because of the NUL.
  write_bytes(path("in.sma"), QByteArray("a\xC2\xA0"
                                         "b\xE2\x80\xA8"
                                         "c\0\n\nd",
                                         12));
  memo.Lines->LoadFromFile(file_name("in.sma"), utf8());

  // The change goes straight into the document, past the memo, so the saved text has to come from
  // the document as it now stands and not from what was loaded.
  QTextCursor cursor(editor_of(memo).document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("\nx"));
  memo.Lines->SaveToFile(file_name("out.sma"), utf8());

  // 17 bytes: the 12 loaded, one more for each of the two breaks now written as CR LF, and three
  // for the added CR LF and x.
  QCOMPARE(read_bytes(path("out.sma")), kSignature + QByteArray("a\xC2\xA0"
                                                                "b\xE2\x80\xA8"
                                                                "c\0\r\n\r\nd\r\nx",
                                                                17));
}

void PlatformTest::equalTextLeavesEditorUntouched() {
  TMemo& memo = *form_->Memo1;
  memo.Lines->SetText(u"line\r\n");
  // Differs from the memo's text in its bytes only: once the signature is dropped and LF is read
  // as CR LF, both are "line\r\n".
  write_bytes(path("same.sma"), kSignature + "line\n");
  write_bytes(path("other.sma"), "other");
  // Set up after SetText, so that the first filling is not counted.
  QSignalSpy changes(&editor_of(memo), &QPlainTextEdit::textChanged);

  memo.Lines->LoadFromFile(file_name("same.sma"), utf8());
  QCOMPARE(changes.count(), 0);
  memo.Lines->LoadFromFile(file_name("other.sma"), utf8());
  // Exactly one signal: the new text must arrive in a single change, with no separate clearing
  // before it.
  QCOMPARE(changes.count(), 1);
  QCOMPARE(text_of(memo), QStringLiteral("other"));
}

// QTextDocument uses U+2029 between blocks and U+FDD0 and U+FDD1 as frame marks, so these
// characters put in as they are would split lines. Each row gives the whole text expected after
// one edit, with real breaks as CR LF.
void PlatformTest::editsKeepCharactersTheDocumentTakesForBreaks_data() {
  QTest::addColumn<int>("edit");
  QTest::addColumn<QString>("edited");
  const auto row = [](const char* name, Edit edit, const char16_t* text) {
    QTest::newRow(name) << int(edit) << QString::fromUtf16(text);
  };
  row("typing at the end", Edit::type_at_end, u"a\u2029b\r\nc\uFDD0d\uFDD1ex");
  row("Enter before U+2029", Edit::enter_before, u"a\r\n\u2029b\r\nc\uFDD0d\uFDD1e");
  row("Enter after U+2029", Edit::enter_after, u"a\u2029\r\nb\r\nc\uFDD0d\uFDD1e");
  row("Backspace removes U+2029", Edit::backspace, u"ab\r\nc\uFDD0d\uFDD1e");
  row("Delete joins the lines", Edit::delete_break, u"a\u2029bc\uFDD0d\uFDD1e");
  row("cut and paste", Edit::cut_paste, u"a\u2029b\r\nec\uFDD0d\uFDD1");
  row("undo", Edit::undo, u"a\u2029b\r\nc\uFDD0d\uFDD1e");
  row("paste from another program", Edit::paste_outside, u"a\u2029b\r\nc\uFDD0d\uFDD1ep\u2029q\uFDD0");
}

void PlatformTest::editsKeepCharactersTheDocumentTakesForBreaks() {
  QFETCH(int, edit);
  QFETCH(QString, edited);
  TMemo& memo = *form_->Memo1;
  write_bytes(path("in.sma"), QByteArray("a\xE2\x80\xA9"
                                         "b\r\nc\xEF\xB7\x90"
                                         "d\xEF\xB7\x91"
                                         "e"));
  memo.Lines->LoadFromFile(file_name("in.sma"), utf8());

  make_edit(editor_of(memo), Edit(edit));
  // Checked both in memory and in the saved file, as a character could be lost on either way out.
  QCOMPARE(text_of(memo), edited);
  memo.Lines->SaveToFile(file_name("out.sma"), utf8());
  QCOMPARE(read_bytes(path("out.sma")), kSignature + edited.toUtf8());
}

void PlatformTest::copyGivesTheCharactersThemselves() {
  TMemo& memo = *form_->Memo1;
  // U+FFFC is in the text because a document uses it to stand for an embedded object; here it must
  // be copied as an ordinary character.
  memo.Lines->SetText(u"a\u2029b\r\nc\uFDD0\uFFFC");
  QPlainTextEdit& editor = editor_of(memo);
  editor.selectAll();
  editor.copy();
  // The real break is copied as a single LF, while U+2029 and U+FDD0 must not become one.
  QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"a\u2029b\nc\uFDD0\uFFFC"));
}

void PlatformTest::loadedTextKeepsNoSpareCopy() {
  QByteArray file;
  while (file.size() < 4'000'000) file += "  new Float:x = floatadd(x, 1.0); // a line of a plugin\n";
  write_bytes(path("big.sma"), file);
  // The same text with the breaks the memo uses, so both editors hold equal content. It is built
  // before the first measurement, as the file's bytes are, and so counts in neither cost.
  const QString text = QString::fromUtf8(file).replace(u'\n', QStringLiteral("\r\n"));

  // What the control alone costs for the same text.
  QPlainTextEdit bare;
  // Taken once the bare editor exists, so only the text's cost is counted and not the widget's.
  std::size_t before = heap_in_use();
  bare.setPlainText(text);
  const std::size_t bare_cost = heap_in_use() - before;

  // Measured again while the bare editor still holds its text; that memory is in both readings and
  // drops out of the difference.
  before = heap_in_use();
  form_->Memo1->Lines->LoadFromFile(file_name("big.sma"), utf8());
  const std::size_t cost = heap_in_use() - before;

  // A second copy would cost two bytes a unit; allow a small part of one.
  const std::size_t one_copy = std::size_t(text.size()) * sizeof(QChar);
  // With four million units a full copy would take 8 MB and the allowance is 1 MB, so a spare copy
  // fails the check by a wide margin while small bookkeeping passes.
  QVERIFY2(
      cost < bare_cost + one_copy / 8,
      qPrintable(QStringLiteral("loaded: %1 bytes, the control alone: %2 bytes").arg(cost).arg(bare_cost)));
}

void PlatformTest::failedLoadKeepsTextAndResumesRedraw_data() {
  QTest::addColumn<QByteArray>("file");  // empty: no such file
  QTest::addColumn<int>("maxLength");
  QTest::addColumn<QString>("message");
  QTest::newRow("missing") << QByteArray() << 0 << "Cannot open file";
  // C0 80 is an overlong form of NUL, which UTF-8 forbids. It follows valid text, so a load that
  // filled the memo as it decoded would leave "ab" behind.
  QTest::newRow("not UTF-8") << QByteArray("ab\xC0\x80") << 0 << "не в кодировке UTF-8";
  // Six characters against a limit of five. The 0 in the other rows sets no limit.
  QTest::newRow("longer than MaxLength") << QByteArray("123456") << 5 << "Text exceeds memo capacity";
}

void PlatformTest::failedLoadKeepsTextAndResumesRedraw() {
  QFETCH(QByteArray, file);
  QFETCH(int, maxLength);
  QFETCH(QString, message);
  TMemo& memo = *form_->Memo1;
  memo.MaxLength = maxLength;
  memo.Lines->SetText(u"old\r\n");
  if (!file.isEmpty()) write_bytes(path("in.sma"), file);
  // Starts counting after the old text is in, so any signal seen below comes from the failed load.
  QSignalSpy changes(&editor_of(memo), &QPlainTextEdit::textChanged);

  try {
    memo.Lines->LoadFromFile(file_name("in.sma"), utf8());
    QFAIL("no error raised");
  } catch (const scripttext::Exception& error) {
    QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
  }
  QCOMPARE(text_of(memo), QStringLiteral("old\r\n"));
  QCOMPARE(changes.count(), 0);
  // A load that failed with updates still switched off would leave an editor that no longer
  // repaints.
  QVERIFY(editor_of(memo).updatesEnabled());
}

// The FIFO and the device are refused for what they are, since neither has a size to judge by; the
// terabyte file is a regular one and is refused for its length.
void PlatformTest::loadRefusesWhatItCannotHoldWithoutWaiting_data() {
  QTest::addColumn<QString>("kind");  // what the name leads to
  QTest::addColumn<QString>("message");
  QTest::newRow("FIFO without a writer") << "fifo"
                                         << "Operation not supported";
  QTest::newRow("endless device") << "/dev/zero"
                                  << "Operation not supported";
  QTest::newRow("a terabyte") << "sparse"
                              << "Text exceeds memo capacity";
}

void PlatformTest::loadRefusesWhatItCannotHoldWithoutWaiting() {
  QFETCH(QString, kind);
  QFETCH(QString, message);
  // For the device row the kind is already the full name; the other two replace it with a file
  // made for the test.
  QString name = kind;
  if (kind == "fifo") {
    name = path("no-writer.fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
  } else if (kind == "sparse") {
    name = path("terabyte.sma");
    // Closed at the end of this block, before the memo opens the file.
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64{1} << 40));  // sparse: no room taken on the disk
  }
  TMemo& memo = *form_->Memo1;
  memo.Lines->SetText(u"old\r\n");

  // A load that waits forever ends the test program instead of holding it up.
  ::alarm(20);
  // Stays in place if the load returns normally, so the check below fails and says why. Catching
  // the error also makes sure the alarm is cancelled before later tests run.
  QString raised = "no error";
  try {
    memo.Lines->LoadFromFile(to_unicode(name), utf8());
  } catch (const std::exception& error) {
    raised = QString::fromUtf8(error.what());
  }
  ::alarm(0);
  QVERIFY2(raised.contains(message), qPrintable(raised));
  QCOMPARE(text_of(memo), QStringLiteral("old\r\n"));
}

// Supplies main with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
