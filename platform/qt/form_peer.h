#pragma once
// The form's widget, which the components' widgets are children of, and the
// tab stops they give it. The Qt backend's own header.

#include <QDropEvent>
#include <QRect>
#include <QWidget>
#include <vector>

#include "platform/form_description.h"
#include "platform/forms.h"

namespace platform::qt {

// Takes a drag that carries local files when the form takes dropped files:
// accepts it as a copy, never a move, so that the other program keeps its
// files, and on the drop hands their names to the form. False for any other
// drag, which is left to the widget.
[[nodiscard]] bool take_file_drag(TForm& form, QDropEvent& event);

// The form's own window: the place where files may be dropped outside the editor.
class FormWindow final : public QWidget {
 public:
  explicit FormWindow(TForm& form) : form_(form) { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override { take_or_refuse(*event); }
  void dragMoveEvent(QDragMoveEvent* event) override { take_or_refuse(*event); }
  void dropEvent(QDropEvent* event) override { take_or_refuse(*event); }

 private:
  void take_or_refuse(QDropEvent& event) {
    if (!take_file_drag(form_, event)) event.ignore();
  }

  TForm& form_;
};

}  // namespace platform::qt

struct TForm::Peer {
  struct TabStop {
    int order;
    QWidget* widget;
  };

  explicit Peer(TForm& form) : window(form) {}

  platform::qt::FormWindow window;
  std::vector<TabStop> tab_stops;  // Loaded() puts them in tab order and chains them
};

namespace platform::qt {

[[nodiscard]] inline QRect rect_of(const TBounds& bounds) {
  return {bounds.Left, bounds.Top, bounds.Width, bounds.Height};
}

}  // namespace platform::qt
