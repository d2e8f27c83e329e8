// Forms, buttons and pictures over Qt widgets.

#include "platform/forms.h"

#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <string_view>

#include "platform/qt/form_peer.h"
#include "platform/qt/qt_widgets.h"

using platform::qt::handle_of;
using platform::qt::rect_of;
using platform::qt::to_qstring;
using platform::qt::to_unicode;

namespace {

// Look-alikes of the Windows interface font that fit its widths, for systems
// without it; fontconfig's own choice is wider and clips the captions.
void install_font_substitutes() {
  static const bool installed = [] {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Open Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)installed;
}

// The program's resources are Qt resources named as the description names them.
QString resource_path(std::string_view name) {
  return QStringLiteral(":/") + to_qstring(name);
}

void apply_font(QWidget& window, const TFontDescription& description) {
  if (description.Height <= 0) return;
  install_font_substitutes();
  QFont font = window.font();
  if (!description.Name.empty()) font.setFamily(to_qstring(description.Name));
  font.setPixelSize(description.Height);
  // Where the named family is missing, a sans serif that covers the text stands in.
  font.setStyleHint(QFont::SansSerif);
  window.setFont(font);
}

void apply_color(QWidget& window, TColor color) {
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window,
                   palette.color(color == TColor::clBtnFace ? QPalette::Button : QPalette::Base));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
}

Qt::WindowFlags window_flags(unsigned border_icons) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (border_icons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (border_icons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
  if (border_icons & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

}  // namespace

namespace platform::qt {

bool take_file_drag(TForm& form, QDropEvent& event) {
  const QMimeData* data = event.mimeData();
  if (!form.OnDropFiles || data == nullptr || !data->hasUrls() ||
      !(event.possibleActions() & Qt::CopyAction)) {
    return false;
  }
  std::vector<UnicodeString> names;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) names.push_back(to_unicode(url.toLocalFile()));
  }
  if (names.empty()) return false;
  event.setDropAction(Qt::CopyAction);
  event.accept();
  if (event.type() == QEvent::Drop) {
    // The drop is answered first: the other program waits for that answer,
    // and opening a file may ask about its encoding or show an error box,
    // which wait for the user. A form gone by then takes nothing.
    QMetaObject::invokeMethod(
        &form.peer().window, [&form, names = std::move(names)] { form.DropFiles(names); },
        Qt::QueuedConnection);
  }
  return true;
}

}  // namespace platform::qt

TForm::TForm() : peer_(std::make_unique<Peer>(*this)) {}

// The components' widgets go first, while the form's widget that holds them still exists.
TForm::~TForm() {
  components_.clear();
}

HWND TForm::Handle() const noexcept {
  return handle_of(&peer_->window);
}

UnicodeString TForm::Caption() const {
  return to_unicode(peer_->window.windowTitle());
}

void TForm::Show() {
  peer_->window.show();
}

void TForm::Close() {
  peer_->window.close();
}

void TForm::CreateWindowFor(const TFormProperties& Properties) {
  name_ = Properties.Name;
  QWidget& window = peer_->window;
  window.setObjectName(to_qstring(name_));
  window.setWindowTitle(to_qstring(Properties.Caption));
  window.setWindowFlags(window_flags(Properties.BorderIcons));
  const QSize client(Properties.ClientWidth, Properties.ClientHeight);
  if (Properties.BorderStyle == TBorderStyle::bsSingle) {
    window.setFixedSize(client);
  } else {
    window.resize(client);
  }
  apply_color(window, Properties.Color);
  apply_font(window, Properties.Font);
  if (!Properties.Icon.empty()) window.setWindowIcon(QIcon(QPixmap(resource_path(Properties.Icon))));
}

void TForm::Loaded() {
  auto& stops = peer_->tab_stops;
  std::stable_sort(stops.begin(), stops.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1].widget, stops[i].widget);
}

namespace {

// Enter clicks the button that has the focus, as Space does, the way the
// system's own buttons answer it; no button is ever the default one.
class EnterClicksButton final : public QPushButton {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
      QPushButton::keyPressEvent(event);
      return;
    }
    event->accept();
    click();
  }
};

}  // namespace

struct TButton::Peer {
  EnterClicksButton button;
};

TButton::TButton(TForm& Owner, const TButtonProperties& Properties)
    : TControl(Owner, Properties.Name), peer_(std::make_unique<Peer>()) {
  QPushButton& button = peer_->button;
  button.setParent(&Owner.peer().window);
  button.setObjectName(to_qstring(Properties.Name));
  button.setGeometry(rect_of(Properties.Bounds));
  button.setText(to_qstring(Properties.Caption));
  button.setAutoDefault(false);
  button.setDefault(false);
  QObject::connect(&button, &QPushButton::clicked, &button, [this] { Click(); });
  Owner.peer().tab_stops.push_back({Properties.TabOrder, &button});
}

TButton::~TButton() = default;

HWND TButton::Handle() const noexcept {
  return handle_of(&peer_->button);
}

struct TImage::Peer {
  QLabel label;
};

TImage::TImage(TForm& Owner, const TImageProperties& Properties)
    : TControl(Owner, Properties.Name), peer_(std::make_unique<Peer>()) {
  QLabel& label = peer_->label;
  label.setParent(&Owner.peer().window);
  label.setObjectName(to_qstring(Properties.Name));
  label.setGeometry(rect_of(Properties.Bounds));
  label.setAttribute(Qt::WA_TransparentForMouseEvents);
  label.setScaledContents(Properties.Stretch);
  label.setAlignment(Properties.Center ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
  if (!Properties.Picture.empty()) label.setPixmap(QPixmap(resource_path(Properties.Picture)));
  label.lower();
}

TImage::~TImage() = default;

HWND TImage::Handle() const noexcept {
  return handle_of(&peer_->label);
}
