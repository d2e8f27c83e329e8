#pragma once
// The main window: its components, created from the form description
// (Unit1_form.h), and the three commands behind its buttons.

#include <vector>

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "window/home_page.h"

// The maker's home page, opened by the third button: QUORVANE_HOME_PAGE of the build.
inline constexpr char16_t kHomePageUrl[] = QUORVANE_HOME_PAGE_UTF16;

class TForm1 : public TForm {
 public:
  TForm1();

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
  void FormDropFiles(TObject* Sender, const std::vector<UnicodeString>& FileNames);
};

extern TForm1* Form1;
