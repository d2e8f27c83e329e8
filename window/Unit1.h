#pragma once
// The main window: its components, read from the form description
// (Unit1.ui), and the three commands behind its buttons.

#include <QString>
#include <array>

#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/memo.h"

// The maker's home page, opened by the third button.
inline const QString kHomePageUrl = QStringLiteral("https://talviro.example/");

class TForm1 : public TForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* Owner = nullptr);

  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TMemo* Memo1 = nullptr;
  TImage* Image1 = nullptr;
  TSaveDialog* SaveDialog1 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;
  TButton* Button3 = nullptr;

  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);

 protected:
  TNotifyEvent MethodAddress(QStringView Name) override;

 private:
  static constexpr std::array<TPublishedMethod<TForm1>, 3> kPublished{{
      {"Button1Click", &TForm1::Button1Click},
      {"Button2Click", &TForm1::Button2Click},
      {"Button3Click", &TForm1::Button3Click},
  }};
};

extern TForm1* Form1;
