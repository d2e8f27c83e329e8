#include "window/Unit1.h"

#include "platform/shell.h"
#include "scripttext/script_file.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

namespace {

const QString kScriptExtension = QStringLiteral(".sma");

}  // namespace

TForm1::TForm1(QWidget* Owner) : TForm(Owner) {
  Ui::TFORM1 description;
  description.setupUi(this);
  Button1 = description.Button1;
  Button2 = description.Button2;
  Memo1 = description.Memo1;
  Image1 = description.Image1;
  SaveDialog1 = description.SaveDialog1;
  OpenDialog1 = description.OpenDialog1;
  Button3 = description.Button3;
  Loaded();
}

TNotifyEvent TForm1::MethodAddress(QStringView Name) {
  return FindMethod<TForm1>(this, kPublished, Name);
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  if (!OpenDialog1->Execute()) return;
  Memo1->Lines->LoadFromFile(OpenDialog1->FileName, scripttext::TUTF8Encoding::UTF8());
}

void TForm1::Button2Click(TObject* /*Sender*/) {
  if (!SaveDialog1->Execute()) return;
  QString target = SaveDialog1->FileName;
  // A name that already carries the extension, in any case, is not given a second one.
  if (!target.endsWith(kScriptExtension, Qt::CaseInsensitive)) target += kScriptExtension;
  Memo1->Lines->SaveToFile(target, scripttext::TUTF8Encoding::UTF8());
}

void TForm1::Button3Click(TObject* /*Sender*/) {
  // The shell's answer does not matter: a failure shows nothing.
  ShellExecuteW(nullptr, QStringLiteral("open"), kHomePageUrl, QStringLiteral(""), QStringLiteral(""),
                SW_SHOWNORMAL);
}
