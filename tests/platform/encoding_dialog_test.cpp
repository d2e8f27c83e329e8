// The encoding dialog as Execute shows it, driven through its widgets: the
// list and its first selection, the preview that follows the selection, the
// keys and buttons that open or cancel, errors of the preview, and the
// scripted answers that stand in for it.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/qt/qt_widgets.h"
#include "tests/support/qt_modal.h"

namespace {

using platform::qt::widget_of;

// Drives a modal encoding dialog from inside its own event loop and checks what it leaves behind.
// Tests that work on the live dialog hand over actions that run once it is on screen, while
// Execute is still blocked. They then compare its result, ItemIndex and the recorded preview
// calls. A fresh owner form and dialog are built before each test row, with the dialog destroyed
// before its owner. Scripted answers take the other path: they are queued before Execute, and
// cleanup demands that none is left over.
class TOwnerForm : public TForm {
 public:
  TOwnerForm();
};

// The first test expects the dialog to show this font, Segoe UI at 11 pixels, so a change here
// must be matched there.
constexpr TFormDescription<TOwnerForm> kOwnerForm{
    .Properties = {.Name = "OwnerForm",
                   .Caption = u"Owner",
                   .ClientWidth = 300,
                   .ClientHeight = 200,
                   .Font = {.Name = u"Segoe UI", .Height = 11},
                   .Icon = ""},
    .Components = {},
};

TOwnerForm::TOwnerForm() {
  ReadDescription(kOwnerForm);
}

QListWidget* list_of(QDialog& dialog) {
  return dialog.findChild<QListWidget*>(QStringLiteral("EncodingList"));
}
QPlainTextEdit* preview_of(QDialog& dialog) {
  return dialog.findChild<QPlainTextEdit*>(QStringLiteral("Preview"));
}
// Finds a button by object name and gives null when there is none. Callers use the result
// unchecked, so these names must match the dialog's.
QPushButton* button_of(QDialog& dialog, const char* name) {
  return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

// The index is filled in even for a cancelled answer, which lets a test prove that such an index
// is ignored.
TDialogAnswer encoding_answer(bool confirm, int index) {
  TDialogAnswer answer;
  answer.Confirm = confirm;
  answer.ItemIndex = index;
  return answer;
}

// Runs `actions` on the dialog once Execute has shown it.
bool execute_with(TEncodingDialog& dialog, std::function<void(QDialog&)> actions) {
  // The actions must be registered before Execute, which does not return until the dialog has
  // closed.
  const auto shown = qt_modal::when_dialog_shows(std::move(actions));
  const bool opened = dialog.Execute();
  // QFAIL contains a plain return, which a function returning bool cannot use. qFail only records
  // the failure, so the result is still handed back.
  if (!*shown) QTest::qFail("the dialog was not shown", __FILE__, __LINE__);
  return opened;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for the slot of
// the same name, and init and cleanup run around each row.
class EncodingDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void showsTheEncodingsWithTheFirstSelected();
  void previewFollowsTheSelection();
  void opensTheSelectedEncoding_data();
  void opensTheSelectedEncoding();
  void cancelsWithoutAChoice_data();
  void cancelsWithoutAChoice();
  void previewErrorClosesTheDialogAndIsRaised_data();
  void previewErrorClosesTheDialogAndIsRaised();
  void scriptedAnswersStandInForTheDialog();

 private:
  std::unique_ptr<TOwnerForm> owner_;
  std::unique_ptr<TEncodingDialog> dialog_;
  std::vector<int> previews_;  // the indices OnPreview was asked for, in order
};

void EncodingDialogTest::init() {
  // An answer left over from a failed test would otherwise be taken by the next Execute instead of
  // showing the dialog.
  ClearDialogAnswers();
  owner_ = std::make_unique<TOwnerForm>();
  owner_->Show();
  dialog_ = std::make_unique<TEncodingDialog>(*owner_);
  dialog_->Items = {u"windows-1251", u"KOI8-R", u"IBM866"};
  previews_.clear();
  // The text names the encoding asked for, so index 1 gives "1: как KOI8-R" and a preview of the
  // wrong row is noticed.
  dialog_->OnPreview = [this](int index) {
    previews_.push_back(index);
    return u"1: как " + dialog_->Items.at(std::size_t(index));
  };
}

void EncodingDialogTest::cleanup() {
  dialog_.reset();
  owner_.reset();
  QCOMPARE(QueuedDialogAnswers(), std::size_t{0});
}

void EncodingDialogTest::showsTheEncodingsWithTheFirstSelected() {
  // A failed check in here leaves only the lambda; the comparison after execute_with still runs.
  execute_with(*dialog_, [&](QDialog& shown) {
    QCOMPARE(shown.objectName(), QStringLiteral("EncodingDialog"));
    QCOMPARE(shown.windowTitle(), QStringLiteral("Кодировка файла"));
    QVERIFY(shown.isModal());
    QCOMPARE(shown.parentWidget(), widget_of(owner_->Handle()));
    QCOMPARE(shown.font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(shown.font().pixelSize(), 11);

    QListWidget* list = list_of(shown);
    QVERIFY(list != nullptr);
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    QCOMPARE(items, QStringList({"windows-1251", "KOI8-R", "IBM866"}));
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(list->selectedItems().size(), 1);
    // Focus arrives through the event loop, so this check is retried for a while instead of being
    // made once.
    QTRY_COMPARE(QApplication::focusWidget(), list);

    auto* label = shown.findChild<QLabel*>(QStringLiteral("ListLabel"));
    QVERIFY(label != nullptr);
    QCOMPARE(label->buddy(), list);
    QVERIFY(!label->text().isEmpty());

    QPlainTextEdit* preview = preview_of(shown);
    QVERIFY(preview != nullptr);
    QVERIFY(preview->isReadOnly());
    QCOMPARE(preview->toPlainText(), QStringLiteral("1: как windows-1251"));

    QCOMPARE(button_of(shown, "OpenButton")->text(), QStringLiteral("Открыть"));
    QVERIFY(button_of(shown, "OpenButton")->isDefault());
    QCOMPARE(button_of(shown, "CancelButton")->text(), QStringLiteral("Отмена"));
  });
  // Opening asks for the first preview exactly once.
  QCOMPARE(previews_, std::vector<int>{0});
}

void EncodingDialogTest::previewFollowsTheSelection() {
  execute_with(*dialog_, [&](QDialog& shown) {
    QListWidget* list = list_of(shown);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(preview_of(shown)->toPlainText(), QStringLiteral("1: как KOI8-R"));
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(preview_of(shown)->toPlainText(), QStringLiteral("1: как IBM866"));
    list->setCurrentRow(0);
    QCOMPARE(preview_of(shown)->toPlainText(), QStringLiteral("1: как windows-1251"));
  });
  // The leading 0 comes from opening the dialog; Down, End and setCurrentRow(0) add 1, 2 and 0.
  QCOMPARE(previews_, std::vector<int>({0, 1, 2, 0}));
}

void EncodingDialogTest::opensTheSelectedEncoding_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Enter in the list") << "return";
  QTest::newRow("keypad Enter in the preview") << "enter in preview";
  QTest::newRow("Открыть") << "click";
  QTest::newRow("double click") << "double click";
}

void EncodingDialogTest::opensTheSelectedEncoding() {
  QFETCH(QString, how);
  const bool opened = execute_with(*dialog_, [&](QDialog& shown) {
    QListWidget* list = list_of(shown);
    if (how == u"double click") {
      // A double click, as the system sends it: press and release, then press and double click.
      const QPoint item = list->visualItemRect(list->item(2)).center();
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, item);
      return;
    }
    // Two steps down lead from row 0 to row 2, the same row the double click uses.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    if (how == u"return") {
      QTest::keyClick(list, Qt::Key_Return);
    } else if (how == u"enter in preview") {
      // With focus in the read-only preview, Enter must still open the file and not be swallowed
      // by the text widget.
      preview_of(shown)->setFocus();
      QTest::keyClick(preview_of(shown), Qt::Key_Enter, Qt::KeypadModifier);
    } else {
      QTest::mouseClick(button_of(shown, "OpenButton"), Qt::LeftButton);
    }
  });
  QVERIFY(opened);
  QCOMPARE(dialog_->ItemIndex, 2);
}

void EncodingDialogTest::cancelsWithoutAChoice_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Escape") << "escape";
  QTest::newRow("Отмена") << "click";
  QTest::newRow("closed") << "close";
}

void EncodingDialogTest::cancelsWithoutAChoice() {
  QFETCH(QString, how);
  const bool opened = execute_with(*dialog_, [&](QDialog& shown) {
    // Moving to row 1 first makes the final check meaningful: ItemIndex must stay 0 although
    // another row was selected.
    QTest::keyClick(list_of(shown), Qt::Key_Down);
    if (how == u"escape") {
      QTest::keyClick(list_of(shown), Qt::Key_Escape);
    } else if (how == u"click") {
      QTest::mouseClick(button_of(shown, "CancelButton"), Qt::LeftButton);
    } else {
      shown.close();
    }
  });
  QVERIFY(!opened);
  QCOMPARE(dialog_->ItemIndex, 0);
}

void EncodingDialogTest::previewErrorClosesTheDialogAndIsRaised_data() {
  QTest::addColumn<int>("failingIndex");
  QTest::newRow("the first preview") << 0;
  QTest::newRow("a later preview") << 1;
}

void EncodingDialogTest::previewErrorClosesTheDialogAndIsRaised() {
  QFETCH(int, failingIndex);
  dialog_->OnPreview = [failingIndex](int index) -> UnicodeString {
    if (index == failingIndex) throw std::runtime_error("no preview");
    return u"fine";
  };
  // execute_with does not fit here, because it records a failure when the dialog never appears,
  // and that is the expected outcome for failingIndex 0.
  const auto shown = qt_modal::when_dialog_shows([](QDialog& window) {
    QTest::keyClick(list_of(window), Qt::Key_Down);
    if (window.isVisible()) window.accept();  // the failure must have closed it already
  });
  try {
    (void)dialog_->Execute();
    QFAIL("no error raised");
  } catch (const std::runtime_error& error) {
    QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("no preview"));
  }
  QCoreApplication::processEvents();  // a timer that found no dialog is spent
  // With failingIndex 0 the opening preview throws before the actions can run. With 1 the dialog
  // appears, and the Down key provokes the error.
  QCOMPARE(*shown, failingIndex != 0);
  QCOMPARE(QApplication::activeModalWidget(), nullptr);

  // The error is not raised a second time.
  dialog_->OnPreview = {};
  // No handler is left to throw, so an exception here could only be the earlier one, kept and
  // raised again.
  QVERIFY(!execute_with(*dialog_, [](QDialog& window) { window.reject(); }));
}

void EncodingDialogTest::scriptedAnswersStandInForTheDialog() {
  QueueDialogAnswer(encoding_answer(true, 1));
  QVERIFY(dialog_->Execute());
  QCOMPARE(dialog_->ItemIndex, 1);

  QueueDialogAnswer(encoding_answer(false, 2));
  QVERIFY(!dialog_->Execute());
  QCOMPARE(dialog_->ItemIndex, 1);

  // Three items allow indices 0 to 2. A confirmed 3 counts as a cancel and leaves the earlier
  // choice of 1 in place.
  QueueDialogAnswer(encoding_answer(true, 3));  // outside the list
  QVERIFY(!dialog_->Execute());
  QCOMPARE(dialog_->ItemIndex, 1);
  QVERIFY(previews_.empty());
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(EncodingDialogTest)
#include "encoding_dialog_test.moc"
