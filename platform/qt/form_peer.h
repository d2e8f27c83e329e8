#pragma once
// The form's widget, which the components' widgets are children of, and the
// tab stops they give it. The Qt backend's own header.

#include <QRect>
#include <QWidget>
#include <vector>

#include "platform/form_description.h"
#include "platform/forms.h"

struct TForm::Peer {
  struct TabStop {
    int order;
    QWidget* widget;
  };

  QWidget window;
  std::vector<TabStop> tab_stops;  // Loaded() puts them in tab order and chains them
};

namespace platform::qt {

[[nodiscard]] inline QRect rect_of(const TBounds& bounds) {
  return {bounds.Left, bounds.Top, bounds.Width, bounds.Height};
}

}  // namespace platform::qt
