#pragma once
// What the Qt tests of a form start each test from: a folder of its own for
// the files it reads and writes, and the message boxes the program shows,
// kept for the checks instead of shown.

#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/qt/qt_widgets.h"

namespace qt_form_test {

class FormTest {
 protected:
  // From the test's init().
  void start_form_test() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    boxes_.clear();
    Application->SetMessageBoxHook([this](const TMessageBoxRequest& box) { boxes_.push_back(box); });
  }
  // From its cleanup(), before the form goes: a box it shows on closing is the test's.
  void end_form_test() { Application->SetMessageBoxHook({}); }

  QString path(const QString& name) const { return folder_->filePath(name); }
  UnicodeString file_name(const QString& name) const { return platform::qt::to_unicode(path(name)); }

  std::unique_ptr<QTemporaryDir> folder_;
  std::vector<TMessageBoxRequest> boxes_;
};

}  // namespace qt_form_test
