#include "window/Unit1.h"

#include <string_view>

#include "platform/shell.h"
#include "scripttext/script_file.h"
#include "window/Unit1_form.h"

TForm1* Form1 = nullptr;

namespace {

constexpr std::u16string_view kScriptExtension = u".sma";

// ASCII letters only: the extension is ASCII, and other letters must not match it.
bool ends_with_ignoring_case(std::u16string_view name, std::u16string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::u16string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    if (lower(tail[i]) != lower(suffix[i])) return false;
  }
  return true;
}

}  // namespace

TForm1::TForm1() {
  ReadDescription(TFORM1);
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  if (!OpenDialog1->Execute()) return;
  Memo1->Lines->LoadFromFile(OpenDialog1->FileName, scripttext::TUTF8Encoding::UTF8());
}

// The first file dropped opens as if it had been chosen in the open dialog,
// which offers it the next time.
void TForm1::FormDropFiles(TObject* /*Sender*/, const std::vector<UnicodeString>& FileNames) {
  OpenDialog1->FileName = FileNames.front();
  Memo1->Lines->LoadFromFile(OpenDialog1->FileName, scripttext::TUTF8Encoding::UTF8());
}

void TForm1::Button2Click(TObject* /*Sender*/) {
  if (!SaveDialog1->Execute()) return;
  UnicodeString target = SaveDialog1->FileName;
  // A name that already carries the extension, in any case, is not given a second one.
  if (!ends_with_ignoring_case(target, kScriptExtension)) target += kScriptExtension;
  Memo1->Lines->SaveToFile(target, scripttext::TUTF8Encoding::UTF8());
}

void TForm1::Button3Click(TObject* /*Sender*/) {
  // The shell's answer does not matter: a failure shows nothing.
  ShellExecuteW(nullptr, u"open", kHomePageUrl, u"", u"", SW_SHOWNORMAL);
}
