// Nothing is kept between runs: with a home folder of its own, the program
// opens a file through the real open dialog, and no file appears in that
// home, nor does the next dialog offer the folder as a recent place.

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/application.h"
#include "platform/qt/qt_widgets.h"
#include "tests/support/qt_files.h"
#include "window/Unit1.h"

namespace {

using platform::qt::to_qstring;
using platform::qt::widget_of;

QTemporaryDir* home = nullptr;

QStringList files_in(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

// What the dialog's "Look in" list offers when opened.
QStringList places_offered(QFileDialog& dialog) {
  auto* look_in = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"));
  if (look_in == nullptr) return {QStringLiteral("(no Look in list)")};
  look_in->showPopup();
  QStringList places;
  for (int i = 0; i < look_in->count(); ++i) places << look_in->itemText(i);
  look_in->hidePopup();
  return places;
}

// Runs `answer` on the file dialog as soon as it is shown modally, and again
// while the dialog stays open: it lists its folder in the background, and
// until it has, accepting a file's name may only enter the file's folder.
void answer_dialog(std::function<void(QFileDialog&)> answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    answer(*dialog);
    if (dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
  });
  poll->start(10);
}

}  // namespace

class SavedStateTest : public QObject {
  Q_OBJECT

 private slots:
  void realOpenDialogLeavesNothingBehind();
};

void SavedStateTest::realOpenDialogLeavesNothingBehind() {
  TForm1 form;
  form.Show();
  QVERIFY(QTest::qWaitForWindowActive(widget_of(form.Handle())));
  const QTemporaryDir folder;
  const QString script = folder.filePath(QStringLiteral("plugin.sma"));
  qt_files::write_bytes(script, "new x\n");

  answer_dialog([&](QFileDialog& dialog) {
    dialog.setDirectory(folder.path());
    // Typed, as a user would: selectFile() leaves a name box that has the focus as it was.
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(script);
    static_cast<QDialog&>(dialog).accept();  // as the Open button does
  });
  QTest::mouseClick(widget_of(form.Button1->Handle()), Qt::LeftButton);
  QCOMPARE(to_qstring(form.Memo1->Lines->Text()), QStringLiteral("new x\r\n"));
  QCOMPARE(files_in(home->path()), QStringList());

  QStringList offered{QStringLiteral("(not shown)")};
  answer_dialog([&](QFileDialog& dialog) {
    offered = places_offered(dialog);
    dialog.reject();
  });
  QTest::mouseClick(widget_of(form.Button1->Handle()), Qt::LeftButton);
  QVERIFY2(!offered.contains(QFileDialog::tr("Recent Places")), qPrintable(offered.join(u'|')));
  QCOMPARE(files_in(home->path()), QStringList());
}

int main(int argc, char** argv) {
  // A home of its own, empty, where Qt keeps user settings.
  QTemporaryDir own_home;
  home = &own_home;
  qputenv("HOME", own_home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (own_home.path() + QStringLiteral("/.config")).toLocal8Bit());
  Application->Initialize();
  SavedStateTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "saved_state_test.moc"
