#include "cli/run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "cli/progress.h"
#include "cli/recode.h"
#include "scripttext/files/file_access.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace quorvane_cli {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A batch is committed once it is full, or once its files held this many
// bytes before recoding.
constexpr std::uint64_t kBatchBytes = 16 << 20;
// How far the workers may run ahead of the results reported: in files, and in
// the bytes that pending saves may hold in memory.
constexpr std::size_t kMaxResultsInFlight = 2 * scripttext::SaveBatch::kMaxSaves;
constexpr std::uint64_t kMaxBytesInFlight = 24 << 20;
// A save written in place keeps at most this much of its new content in memory.
constexpr std::uint64_t kMostHeldBySave = 4 << 20;
// Descriptors kept for the standard streams and the like, besides those of
// each worker's save in progress and the file it reads. A pending save holds
// up to four.
constexpr std::size_t kSparedDescriptors = 32;
constexpr std::size_t kDescriptorsPerSave = 4;
constexpr std::size_t kNoEarlier = std::numeric_limits<std::size_t>::max();

// How many results may be in flight at once: as many as the process may hold
// descriptors for.
[[nodiscard]] std::size_t results_in_flight([[maybe_unused]] std::size_t workers) {
  std::size_t limit = kMaxResultsInFlight;
#ifndef _WIN32
  struct rlimit descriptors {};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    const auto spare = kSparedDescriptors + (kDescriptorsPerSave + 1) * workers;
    const auto open = static_cast<std::size_t>(descriptors.rlim_cur);
    limit = std::min(limit, open > spare ? (open - spare) / kDescriptorsPerSave : 0);
  }
#endif
  return std::max<std::size_t>(limit, 1);
}

// A file of the walk, and the one before it with the same target, if any:
// it is processed only once that one is committed, so that it sees what a run
// one file at a time would.
struct Listed {
  ListedFile file;
  std::size_t earlier = kNoEarlier;
};

// The files of the walk in order, a few looked at ahead of those taken.
class Listing {
 public:
  Listing(std::span<const fs::path> paths, const WalkRules& rules, const Options& options)
      : walk_(paths, rules),
        options_(options),
        // One path given names each file once: a walk meets no file twice.
        track_targets_(!options.check && !options.dry_run && options.inputs.size() >= 2) {
    std::error_code no_folder;
    if (track_targets_) here_ = fs::current_path(no_folder);
  }

  // Whether there is a file `ahead` places after those taken. Raises what
  // the walk raised, once the files before it are taken.
  [[nodiscard]] bool has(std::size_t ahead) {
    while (upcoming_.size() <= ahead && !ended_) list_one();
    if (upcoming_.size() > ahead) return true;
    if (error_) std::rethrow_exception(error_);
    return false;
  }
  // The next file, which has(0) said there is.
  [[nodiscard]] const Listed& next() const { return upcoming_.front(); }
  [[nodiscard]] Listed take() {
    Listed listed = std::move(upcoming_.front());
    upcoming_.pop_front();
    return listed;
  }
  // What the walk left out; all of it once has() said there is nothing more.
  [[nodiscard]] const FileWalk& walk() const noexcept { return walk_; }

 private:
  void list_one() {
    std::optional<ListedFile> file;
    try {
      file = walk_.next();
    } catch (...) {
      error_ = std::current_exception();
    }
    if (!file) {
      ended_ = true;
      return;
    }
    Listed listed{std::move(*file), kNoEarlier};
    if (track_targets_) {
      const fs::path target = job_for(listed.file, options_).output;
      const std::string key = (target.is_absolute() ? target : here_ / target).lexically_normal().string();
      const auto [seen, added] = last_.try_emplace(key, listed_);
      if (!added) listed.earlier = std::exchange(seen->second, listed_);
    }
    ++listed_;
    upcoming_.push_back(std::move(listed));
  }

  FileWalk walk_;
  const Options& options_;
  const bool track_targets_;
  fs::path here_;
  std::unordered_map<std::string, std::size_t> last_;
  std::deque<Listed> upcoming_;
  std::size_t listed_ = 0;
  bool ended_ = false;
  std::exception_ptr error_;
};

// A file's result as a worker leaves it.
struct Finished {
  Processed processed;
  std::uint64_t bytes = 0;   // the input's size, when a save is pending
  std::exception_ptr error;  // what escaped processing: not a file's failure
};

// The input's size, for a file whose save is pending.
[[nodiscard]] std::uint64_t pending_bytes(const Processed& processed) {
  if (!processed.save) return 0;
  if (processed.result.size_before) return *processed.result.size_before;
  std::error_code unknown;
  const std::uintmax_t size = fs::file_size(processed.save->job.input, unknown);
  return unknown ? 0 : size;
}

// What a pending save may hold in memory until it is committed.
[[nodiscard]] std::uint64_t held_bytes(const Finished& finished) {
  if (!finished.processed.save) return 0;
  return std::min(finished.processed.result.size_after.value_or(finished.bytes), kMostHeldBySave);
}

[[nodiscard]] Finished finish_one(Recoder& recoder, const ListedFile& file, const Options& options) {
  Finished finished;
  try {
    finished.processed = recoder.process(job_for(file, options), options);
    finished.bytes = pending_bytes(finished.processed);
  } catch (...) {
    finished.error = std::current_exception();
  }
  return finished;
}

// Gives the processed files in the order of the list.
class Producer {
 public:
  virtual ~Producer() = default;
  // Whether there is a file `index`: one past the last taken, or before.
  [[nodiscard]] virtual bool has(std::size_t index) = 0;
  // Whether file `index` is processed and may be taken without waiting.
  [[nodiscard]] virtual bool ready(std::size_t index) = 0;
  // Waits for file `index` until `deadline`; true once it is ready.
  [[nodiscard]] virtual bool wait_until(std::size_t index, Clock::time_point deadline) = 0;
  [[nodiscard]] virtual Finished take(std::size_t index) = 0;
  // The next `count` files are reported, and their saves, holding `held`
  // bytes, are gone.
  virtual void release(std::size_t count, std::uint64_t held) = 0;
};

// Processes each file when it is taken, on the calling thread, once the file
// before it with the same target is committed.
class OnThisThread final : public Producer {
 public:
  OnThisThread(Listing& listing, const Options& options) : listing_(listing), options_(options) {}
  bool has(std::size_t /*index*/) override { return listing_.has(0); }
  bool ready(std::size_t /*index*/) override {
    const std::size_t earlier = listing_.next().earlier;
    return earlier == kNoEarlier || earlier < released_;
  }
  bool wait_until(std::size_t /*index*/, Clock::time_point /*deadline*/) override { return true; }
  Finished take(std::size_t /*index*/) override {
    return finish_one(recoder_, listing_.take().file, options_);
  }
  void release(std::size_t count, std::uint64_t /*held*/) override { released_ += count; }

 private:
  Listing& listing_;
  const Options& options_;
  Recoder recoder_;
  std::size_t released_ = 0;
};

// Processes the files on threads of their own, each with its own Recoder,
// never further ahead of the results reported than a window allows. The
// workers take the files from the walk, one at a time.
class Workers final : public Producer {
 public:
  Workers(Listing& listing, const Options& options, std::size_t workers, std::size_t window)
      : listing_(listing), options_(options), slots_(window) {
    threads_.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    may_claim_.notify_all();
  }

  bool has(std::size_t index) override {
    const std::lock_guard lock(mutex_);
    if (index < next_) return true;
    const bool more = listing_.has(0);
    if (!more) listed_all_ = true;
    return more;
  }

  bool ready(std::size_t index) override {
    const std::lock_guard lock(mutex_);
    return slot(index).has_value();
  }

  bool wait_until(std::size_t index, Clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    return finished_.wait_until(lock, deadline, [&] { return slot(index).has_value(); });
  }

  Finished take(std::size_t index) override {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return slot(index).has_value(); });
    Finished finished = std::move(*slot(index));
    slot(index).reset();
    if (finished.error) std::rethrow_exception(finished.error);
    return finished;
  }

  void release(std::size_t count, std::uint64_t held) override {
    {
      const std::lock_guard lock(mutex_);
      released_ += count;
      held_ -= held;
    }
    may_claim_.notify_all();
  }

 private:
  [[nodiscard]] std::optional<Finished>& slot(std::size_t index) { return slots_[index % slots_.size()]; }

  // Whether the walk has no file left to begin. What the walk raises is
  // left for the calling thread to raise, in order.
  [[nodiscard]] bool none_left() {
    if (listed_all_) return true;
    try {
      return !listing_.has(0);
    } catch (...) {
      return true;  // unreachable: has() raises only once nothing is left before it
    }
  }

  // The next file may be begun: the window has room for it, and the file
  // that shares its target, if any, is committed.
  [[nodiscard]] bool next_may_begin() const {
    if (next_ >= released_ + slots_.size()) return false;
    if (held_ >= kMaxBytesInFlight && next_ != released_) return false;
    const std::size_t earlier = listing_.next().earlier;
    return earlier == kNoEarlier || earlier < released_;
  }

  void work() {
    Recoder recoder;
    for (;;) {
      std::size_t index = 0;
      std::optional<Listed> listed;
      {
        std::unique_lock lock(mutex_);
        may_claim_.wait(lock, [&] { return stopping_ || none_left() || next_may_begin(); });
        if (stopping_ || none_left()) return;
        index = next_++;
        listed.emplace(listing_.take());
      }
      Finished finished = finish_one(recoder, listed->file, options_);
      listed.reset();
      {
        const std::lock_guard lock(mutex_);
        held_ += held_bytes(finished);
        slot(index) = std::move(finished);
      }
      finished_.notify_all();
    }
  }

  Listing& listing_;
  const Options& options_;
  std::mutex mutex_;
  std::condition_variable may_claim_;
  std::condition_variable finished_;
  std::vector<std::optional<Finished>> slots_;
  std::size_t next_ = 0;      // the next file a worker begins
  std::size_t released_ = 0;  // files reported
  std::uint64_t held_ = 0;    // bytes that pending saves may hold, until reported
  bool listed_all_ = false;   // the walk has given its last file
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: joined before anything they use goes
};

// Takes the processed files in order, commits their saves in batches, and
// reports each once its save is settled; with a progress bar, the reports
// wait for its next drawing, so that it is cleared and drawn once for all.
class Committer {
 public:
  Committer(Producer& producer, Reporter& reporter, Progress& progress, std::size_t saves_per_batch)
      : producer_(producer), reporter_(reporter), progress_(progress), saves_per_batch_(saves_per_batch) {}

  [[nodiscard]] std::size_t settled() const noexcept { return settled_; }

  void add(Finished finished, std::size_t index) {
    if (finished.processed.save) {
      batch_.add(std::move(finished.processed.save->file));
      batch_bytes_ += finished.bytes;
    }
    waiting_.push_back({std::move(finished), index});
    if (batch_.size() == 0 || batch_.size() >= saves_per_batch_ || batch_bytes_ >= kBatchBytes) commit();
  }

  // Commits the batch, and settles and reports every file taken.
  void commit() {
    const std::vector<std::exception_ptr> errors =
        batch_.size() != 0 ? batch_.commit() : std::vector<std::exception_ptr>{};
    std::size_t error = 0;
    std::uint64_t held = 0;
    for (auto& [finished, index] : waiting_) {
      held += held_bytes(finished);
      if (finished.processed.save) settle(finished.processed, errors.at(error++));
      tell(std::move(finished.processed.result), index);
    }
    producer_.release(waiting_.size(), held);
    settled_ += waiting_.size();
    waiting_.clear();
    batch_bytes_ = 0;
  }

  // Waits for file `index`, drawing the bar meanwhile.
  void wait_for(std::size_t index) {
    while (progress_.shown() && !producer_.wait_until(index, progress_.next_drawing())) show();
  }

  // Reports what waits for the bar, and takes the bar away for good.
  void finish() {
    progress_.clear();
    for (const FileResult& result : told_) reporter_.report(result);
    told_.clear();
  }

 private:
  void tell(FileResult result, std::size_t index) {
    progress_.done(index);
    if (!progress_.shown()) return reporter_.report(result);
    told_.push_back(std::move(result));
    if (progress_.due()) show();
  }

  void show() {
    if (!told_.empty()) {
      progress_.clear();
      for (const FileResult& result : told_) reporter_.report(result);
      told_.clear();
    }
    progress_.draw();
  }

  struct Waiting {
    Finished finished;
    std::size_t index;
  };

  Producer& producer_;
  Reporter& reporter_;
  Progress& progress_;
  const std::size_t saves_per_batch_;
  scripttext::SaveBatch batch_;
  std::uint64_t batch_bytes_ = 0;
  std::vector<Waiting> waiting_;  // taken, in order, not yet settled
  std::vector<FileResult> told_;  // settled, for the bar's next drawing
  std::size_t settled_ = 0;
};

void run_in_order(Producer& producer, Committer& committer) {
  for (std::size_t i = 0; producer.has(i); ++i) {
    if (!producer.ready(i)) {
      // Nothing more is ready, or the file waits for a commit: commit now, while the workers go on.
      committer.commit();
      committer.wait_for(i);
    }
    committer.add(producer.take(i), i);
  }
  committer.commit();
  committer.finish();
}

}  // namespace

void run_files(std::span<const fs::path> paths, const WalkRules& rules, const Options& options,
               Reporter& reporter) {
  const unsigned wanted =
      options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  Listing listing(paths, rules, options);
  // No more workers than files: the walk is looked at that far ahead.
  std::size_t workers = 0;
  while (workers < wanted && listing.has(workers)) ++workers;
  // One file asks nothing of the system beyond its own save.
  const std::size_t window = workers > 1 ? results_in_flight(workers) : 1;
  Progress progress(paths, rules, options);
  progress.draw();
  const std::size_t saves_per_batch = std::min(scripttext::SaveBatch::kMaxSaves, window);
  if (workers <= 1) {
    // No thread: a run of one file makes exactly the calls of one save.
    OnThisThread producer(listing, options);
    Committer committer(producer, reporter, progress, saves_per_batch);
    run_in_order(producer, committer);
  } else {
    Workers producer(listing, options, workers, window);
    Committer committer(producer, reporter, progress, saves_per_batch);
    run_in_order(producer, committer);
  }
  reporter.left_out(listing.walk().excluded(), listing.walk().ignored());
}

}  // namespace quorvane_cli
