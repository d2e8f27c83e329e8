#include "platform/forms.h"

#include <QPalette>
#include <stdexcept>

#include "platform/application.h"

namespace {

// Look-alikes of the Windows interface font that fit its widths, for systems
// without it; fontconfig's own choice is wider and clips the captions.
void InstallFontSubstitutes() {
  static const bool installed = [] {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Open Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)installed;
}

}  // namespace

TForm::TForm(QWidget* Owner) : QWidget(Owner) {}

void TForm::Loaded() {
  ApplyFont();
  ApplyColor();
  ApplyBorder();
  BindEvents();
}

void TForm::ApplyFont() {
  if (FontHeight <= 0) return;
  QFont font = this->font();
  InstallFontSubstitutes();
  font.setPixelSize(FontHeight);
  // Where the named family is missing, a sans serif that covers the text stands in.
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
}

void TForm::ApplyColor() {
  if (Color != u"clBtnFace") return;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);
}

void TForm::ApplyBorder() {
  if (!BorderIcons.isNull()) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    const QStringList icons = BorderIcons.split(u',', Qt::SkipEmptyParts);
    for (const QString& icon : icons) {
      const QString name = icon.trimmed();
      if (name == u"biSystemMenu") flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (name == u"biMinimize") flags |= Qt::WindowMinimizeButtonHint;
      if (name == u"biMaximize") flags |= Qt::WindowMaximizeButtonHint;
    }
    setWindowFlags(flags);
  }
  if (BorderStyle == u"bsSingle") setFixedSize(size());
}

void TForm::BindEvents() {
  const QList<TButton*> buttons = findChildren<TButton*>();
  for (TButton* button : buttons) {
    const QString name = button->property("OnClick").toString();
    if (name.isEmpty()) continue;
    button->OnClick = MethodAddress(name);
    if (!button->OnClick) {
      throw std::logic_error("The form description names an unknown method: " + name.toStdString());
    }
  }
}

TButton::TButton(QWidget* Owner) : QPushButton(Owner) {
  connect(this, &QPushButton::clicked, this, &TButton::Click);
}

void TButton::Click() noexcept {
  if (!OnClick) return;
  try {
    OnClick(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

TImage::TImage(QWidget* Owner) : QLabel(Owner) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setScaledContents(false);
}
