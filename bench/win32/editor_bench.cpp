// Opening a 20 MB plugin script into the editor (Memo1->Lines->LoadFromFile:
// reading, strict decoding, comparing with the text shown, replacing it)
// against the system's own WM_SETTEXT of the same, already decoded text into
// the same EDIT control. Each run starts from a short text, set outside the
// timing. Usage: win32_editor_bench.exe [RUNS]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/corpus/corpus.h"
#include "bench/win32/timing.h"
#include "platform/application.h"
#include "platform/paths.h"
#include "window/Unit1.h"

namespace {

constexpr std::size_t kScriptBytes = 20'000'000;

std::u16string u16(const std::filesystem::path& path) {
  const std::wstring name = path.wstring();
  return {name.begin(), name.end()};
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write the script file");
}

void start_short(TMemo& memo) {
  memo.Lines->SetText(u"short\r\n");
  Application->ProcessMessages();
}

int measure(int runs) {
  const std::filesystem::path script = std::filesystem::temp_directory_path() / "quorvane-editor-bench.sma";
  write_file(script, quorvane::bench::make_corpus(quorvane::bench::CorpusKind::plugin_source, kScriptBytes));
  const auto& utf8 = scripttext::TUTF8Encoding::UTF8();

  Application->Initialize();
  Application->CreateForm(Form1);
  Form1->Show();
  TMemo& memo = *Form1->Memo1;
  memo.Lines->LoadFromFile(u16(script), utf8);
  const std::u16string decoded = memo.Lines->Text();
  std::printf("script: %zu bytes, %zu UTF-16 units in the editor\n", kScriptBytes, decoded.size());

  std::vector<double> ours;
  std::vector<double> peer;
  for (int run = 0; run < runs; ++run) {
    start_short(memo);
    double start = quorvane::bench::seconds_now();
    memo.Lines->LoadFromFile(u16(script), utf8);
    ours.push_back(quorvane::bench::seconds_now() - start);

    start_short(memo);
    start = quorvane::bench::seconds_now();
    SendMessageW(memo.Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(decoded.c_str()));
    peer.push_back(quorvane::bench::seconds_now() - start);
  }
  const bool same = memo.Lines->Text() == decoded;
  const bool within =
      quorvane::bench::report("Open 20 MB: LoadFromFile", ours, peer, "WM_SETTEXT of the same text", 1.15);
  Application->DestroyForms();
  std::filesystem::remove(script);
  if (!same) {
    std::fputs("the editor's text differs from the decoded text\n", stderr);
    return 2;
  }
  return within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return measure(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);  // a minute each under Wine
  } catch (const std::exception& error) {
    std::fprintf(stderr, "win32_editor_bench: %s\n", error.what());
    return 2;
  }
}
