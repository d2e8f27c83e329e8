#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/recode.h"
#include "scripttext/file_access.h"

namespace quorvane_cli {

namespace {

// Commits the file's save, if any, and reports it.
void finish(Processed& processed, Reporter& reporter) {
  if (processed.save) {
    scripttext::SaveBatch batch;
    batch.add(std::move(processed.save->file));
    const auto errors = batch.commit();
    settle(processed, errors.front());
  }
  reporter.report(processed.result);
}

}  // namespace

// Recoding writes one file at a time: a signal removes the temporary file of
// one save in progress, never of several.
void run_files(const std::vector<std::filesystem::path>& files, const Options& options, Reporter& reporter) {
  const bool writes = !options.check && !options.dry_run;
  const unsigned wanted =
      options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  const auto workers = std::min(static_cast<std::size_t>(writes ? 1U : wanted), files.size());
  if (workers <= 1) {
    // One worker needs no thread: the calls the tool makes stay those of one save.
    Recoder recoder;
    for (const auto& file : files) {
      Processed processed = recoder.process(job_for(file, options), options);
      finish(processed, reporter);
    }
    return;
  }
  std::vector<std::optional<Processed>> done_files(files.size());
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    Recoder recoder;
    for (std::size_t i; (i = next++) < files.size();) {
      Processed processed = recoder.process(job_for(files[i], options), options);
      const std::lock_guard lock(mutex);
      done_files[i] = std::move(processed);
      done.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return done_files[i].has_value(); });
    Processed processed = std::move(*done_files[i]);
    done_files[i].reset();
    lock.unlock();
    finish(processed, reporter);
  }
}

}  // namespace quorvane_cli
