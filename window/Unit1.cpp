#include "window/Unit1.h"

#include <optional>
#include <string_view>

#include "platform/paths.h"
#include "platform/shell.h"
#include "scripttext/files/file_names.h"
#include "scripttext/script/script_file.h"
#include "scripttext/script/script_preview.h"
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

// Asks which of the candidates to read the file in; nothing when the user cancels.
std::optional<scripttext::EncodingCandidate> ask_encoding(
    TForm& owner, std::string_view bytes, const std::vector<scripttext::EncodingCandidate>& candidates) {
  TEncodingDialog dialog(owner);
  for (const scripttext::EncodingCandidate& candidate : candidates) {
    dialog.Items.push_back(scripttext::utf16_from_utf8_replacing(scripttext::candidate_name(candidate)));
  }
  dialog.OnPreview = [&](int index) {
    return scripttext::preview_text(bytes, candidates.at(std::size_t(index)));
  };
  if (!dialog.Execute()) return std::nullopt;
  return candidates.at(std::size_t(dialog.ItemIndex));
}

// UTF-8 and UTF-16 with its mark open at once; a file in another encoding
// asks which, and Cancel leaves the editor as it was. A file that nothing can
// read (binary data) is read as UTF-8, which raises the UTF-8 error.
void open_script(TForm1& form, const UnicodeString& file_name) {
  const scripttext::FileBytes bytes = scripttext::read_whole_file(
      platform::to_path(file_name), scripttext::max_script_bytes(form.Memo1->Capacity()));
  const scripttext::ScriptOpening opening = scripttext::examine_script_bytes(bytes.view());
  std::optional<scripttext::EncodingCandidate> encoding = opening.at_once;
  if (!encoding && opening.detection.candidates.empty()) encoding = scripttext::EncodingCandidate{};
  if (!encoding) {
    encoding = ask_encoding(form, bytes.view(),
                            scripttext::offered_candidates(bytes.view(), opening.detection.candidates));
  }
  if (!encoding) return;
  form.Memo1->Lines->LoadFromStream(bytes.view(), *encoding, file_name);
}

}  // namespace

TForm1::TForm1() {
  ReadDescription(TFORM1);
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  if (!OpenDialog1->Execute()) return;
  open_script(*this, OpenDialog1->FileName);
}

// The first file dropped, or named on the command line, opens as if it had
// been chosen in the open dialog, which offers it the next time.
void TForm1::FormDropFiles(TObject* /*Sender*/, const std::vector<UnicodeString>& FileNames) {
  OpenDialog1->FileName = FileNames.front();
  open_script(*this, OpenDialog1->FileName);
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
