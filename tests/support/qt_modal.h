#pragma once
// Driving a modal dialog in the Qt tests: the dialog's own event loop runs
// the checks once it is shown.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

namespace qt_modal {

// Runs `actions` on the modal dialog that is up at the next turn of an event
// loop, and then cancels it if they left it open, so that a failed check
// cannot hang the test. The flag tells whether a dialog was up.
inline std::shared_ptr<bool> when_dialog_shows(std::function<void(QDialog&)> actions) {
  auto shown = std::make_shared<bool>(false);
  QTimer::singleShot(0, [shown, actions = std::move(actions)] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    *shown = true;
    actions(*dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  return shown;
}

}  // namespace qt_modal
