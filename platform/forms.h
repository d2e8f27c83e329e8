#pragma once
// Forms and the simple controls they hold. A form is read from its form
// description (a Qt Designer file); Loaded() then applies the settings that
// Qt has no property for and binds each button's click to a published method.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <span>
#include <string_view>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A method that the form description may name as an event handler.
template <class Form>
struct TPublishedMethod {
  std::string_view Name;
  void (Form::*Method)(TObject* Sender);
};

class TForm : public QWidget {
  Q_OBJECT
  // Character height in pixels; the family comes from the font property.
  Q_PROPERTY(int FontHeight MEMBER FontHeight)
  // "bsSingle": the window keeps the size of its description.
  Q_PROPERTY(QString BorderStyle MEMBER BorderStyle)
  // A comma-separated subset of biSystemMenu, biMinimize, biMaximize.
  Q_PROPERTY(QString BorderIcons MEMBER BorderIcons)
  // A system colour name such as clBtnFace.
  Q_PROPERTY(QString Color MEMBER Color)

 public:
  explicit TForm(QWidget* Owner = nullptr);

  int FontHeight = 0;
  QString BorderStyle;
  QString BorderIcons;
  QString Color;

 protected:
  // Call once the form description has been read.
  void Loaded();
  // The handler that the description names, or an empty one when none is published.
  virtual TNotifyEvent MethodAddress(QStringView Name) = 0;

  template <class Form>
  static TNotifyEvent FindMethod(Form* Self, std::span<const TPublishedMethod<Form>> Methods,
                                 QStringView Name) {
    for (const auto& published : Methods) {
      if (Name == QLatin1StringView(published.Name.data(), qsizetype(published.Name.size()))) {
        return [Self, method = published.Method](TObject* Sender) { (Self->*method)(Sender); };
      }
    }
    return {};
  }

 private:
  void ApplyFont();
  void ApplyColor();
  void ApplyBorder();
  void BindEvents();
};

class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(QWidget* Owner = nullptr);

  TNotifyEvent OnClick;

 private:
  // Where Qt calls into our code for a click: no error may pass this point.
  void Click() noexcept;
};

// A picture drawn at its own size from the top-left corner, beneath the
// controls that follow it, taking no mouse input.
class TImage : public QLabel {
  Q_OBJECT

 public:
  explicit TImage(QWidget* Owner = nullptr);
};
