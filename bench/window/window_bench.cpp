// Opening and saving a large plugin script through Memo1.Lines, side by side
// with what the toolkit alone needs for the same text: taking it
// (setPlainText) and giving it back (toPlainText). The ratios are printed at
// the end of the run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/corpus/corpus.h"
#include "platform/qt/qt_widgets.h"
#include "window/Unit1.h"

namespace {

using platform::qt::to_unicode;

// Asked of make_corpus and also reported as the bytes of one iteration, so the throughput of our
// side and of the toolkit's rests on the same figure.
constexpr std::size_t kScriptBytes = 20'000'000;
constexpr std::u16string_view kShortText = u"short\r\n";

// The corpus written once to a file, the text it decodes to, and one window.
struct Workload {
  QString folder;
  QString script_file;
  QString saved_file;
  // Read back from the memo after a load, so that setPlainText is timed on the text alone, with no
  // file reading or decoding in its share.
  QString decoded;
  // Owns the window. main destroys it by hand, because the static that holds this struct outlives
  // the QApplication.
  std::unique_ptr<TForm1> form;
};

// Reaches past the memo to the Qt widget beneath it, for the toolkit's side of each pair. The
// memo's widget has to be a QPlainTextEdit, as the result of the cast is used unchecked.
QPlainTextEdit& editor_of(const TMemo& memo) {
  return *qobject_cast<QPlainTextEdit*>(platform::qt::widget_of(memo.Handle()));
}

// On Linux /dev/shm is held in memory, which keeps the speed of a disk out of the file timings.
// Elsewhere the usual temporary folder serves.
QString scratch_folder() {
  const QString shm = QStringLiteral("/dev/shm");
  return QDir(shm).exists() ? shm : QDir::tempPath();
}

// Built by the first caller and shared from then on, so writing the corpus and opening the window
// cost no later benchmark anything. It creates a window and therefore needs a live QApplication.
// When the set-up throws, the static stays unset and the next call tries again.
Workload& workload() {
  static Workload load = [] {
    Workload w;
    w.folder = scratch_folder();
    w.script_file = w.folder + QStringLiteral("/quorvane-window-bench-in.sma");
    w.saved_file = w.folder + QStringLiteral("/quorvane-window-bench-out.sma");
    const std::string bytes =
        quorvane::bench::make_corpus(quorvane::bench::CorpusKind::plugin_source, kScriptBytes);
    QFile file(w.script_file);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
      throw std::runtime_error("cannot write the script file");
    }
    // QFile buffers its writes; closing it here puts the last bytes in the file before
    // LoadFromFile opens it by name.
    file.close();
    w.form = std::make_unique<TForm1>();
    w.form->Show();
    w.form->Memo1->Lines->LoadFromFile(to_unicode(w.script_file), scripttext::TUTF8Encoding::UTF8());
    w.decoded = platform::qt::to_qstring(w.form->Memo1->Lines->Text());
    return w;
  }();
  return load;
}

// Outside the timing: a short text, so that the next load has work to do.
void reset_editor(TMemo& memo, benchmark::State& state) {
  state.PauseTiming();
  memo.Lines->SetText(kShortText);
  // Handles the events the short text has queued while the clock is still stopped; otherwise they
  // could fall into the next timed load.
  QCoreApplication::processEvents();
  state.ResumeTiming();
}

void BM_Open_LoadFromFile(benchmark::State& state) {
  Workload& w = workload();
  TMemo& memo = *w.form->Memo1;
  for (auto _ : state) {
    reset_editor(memo, state);
    memo.Lines->LoadFromFile(to_unicode(w.script_file), scripttext::TUTF8Encoding::UTF8());
  }
  // Five iterations of 20,000,000 bytes count as 100,000,000, from which the library works out
  // bytes per second.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kScriptBytes));
}

void BM_Open_ToolkitSetPlainText(benchmark::State& state) {
  Workload& w = workload();
  TMemo& memo = *w.form->Memo1;
  for (auto _ : state) {
    reset_editor(memo, state);
    editor_of(memo).setPlainText(w.decoded);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kScriptBytes));
}

// Called before the timed loop. It puts the unedited script back whatever ran earlier:
// BM_Save_SaveToFileAfterEdit, for one, leaves its added characters in the shared window.
void load_script(Workload& w) {
  w.form->Memo1->Lines->SetText(kShortText);
  w.form->Memo1->Lines->LoadFromFile(to_unicode(w.script_file), scripttext::TUTF8Encoding::UTF8());
}

void BM_Save_SaveToFile(benchmark::State& state) {
  Workload& w = workload();
  load_script(w);
  const UnicodeString saved_file = to_unicode(w.saved_file);
  for (auto _ : state) w.form->Memo1->Lines->SaveToFile(saved_file, scripttext::TUTF8Encoding::UTF8());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kScriptBytes));
}

void BM_Save_ToolkitToPlainText(benchmark::State& state) {
  Workload& w = workload();
  load_script(w);
  // The returned string is otherwise unused; DoNotOptimize keeps the compiler from dropping the
  // work.
  for (auto _ : state) benchmark::DoNotOptimize(editor_of(*w.form->Memo1).toPlainText());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kScriptBytes));
}

// After an edit the text is rebuilt from the document before it is encoded.
void BM_Save_SaveToFileAfterEdit(benchmark::State& state) {
  Workload& w = workload();
  load_script(w);
  const UnicodeString saved_file = to_unicode(w.saved_file);
  for (auto _ : state) {
    state.PauseTiming();
    // A cursor of its own on the document makes the edit without going through Lines. Each
    // iteration adds one more "x", so ten of them lengthen the text by ten characters, which the
    // byte count leaves out.
    QTextCursor cursor(editor_of(*w.form->Memo1).document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("x"));
    state.ResumeTiming();
    w.form->Memo1->Lines->SaveToFile(saved_file, scripttext::TUTF8Encoding::UTF8());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kScriptBytes));
}

// Wall-clock time is what the reporter compares, and the shared unit lets it divide one timing by
// another. The function names are also its lookup keys, so a renamed benchmark must be renamed in
// Finalize too.
BENCHMARK(BM_Open_LoadFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Open_ToolkitSetPlainText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Save_SaveToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Save_ToolkitToPlainText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Save_SaveToFileAfterEdit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Prints each of our timings as a multiple of the toolkit's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates such as a mean over repetitions are passed over, and with repetitions the last
      // one stays. The key is function_name because the full name also carries suffixes for the
      // iterations and the real time.
      if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    PrintRatio("open: LoadFromFile / setPlainText", "BM_Open_LoadFromFile", "BM_Open_ToolkitSetPlainText",
               1.15);
    PrintRatio("save: SaveToFile / toPlainText", "BM_Save_SaveToFile", "BM_Save_ToolkitToPlainText", 1.5);
    PrintRatio("save after an edit: SaveToFile / toPlainText", "BM_Save_SaveToFileAfterEdit",
               "BM_Save_ToolkitToPlainText", 1.5);
  }

 private:
  // Prints nothing when either side did not run, as under a benchmark filter. 230 ms against 200
  // ms gives 1.150x. The target is only shown: a ratio above it does not change the exit status.
  void PrintRatio(const char* what, const std::string& ours, const std::string& toolkit, double target) {
    const auto a = times_.find(ours);
    const auto b = times_.find(toolkit);
    if (a == times_.end() || b == times_.end()) return;
    std::printf("%-48s %.3fx (target <= %.2fx)\n", what, a->second / b->second, target);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when the QApplication is constructed, so the default must be in the
  // environment before that. A value the user has set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Workload& w = workload();
  // The widgets must go while the QApplication still exists, hence the reset before main returns.
  w.form.reset();
  QFile::remove(w.script_file);
  QFile::remove(w.saved_file);
  return 0;
}
