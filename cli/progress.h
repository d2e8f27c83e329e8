#pragma once
// A progress bar on standard error, for runs long enough to want one: files
// and megabytes done of the whole, redrawn a few times a second on one line
// that is cleared before anything else is printed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/paths.h"

namespace quorvane_cli {

// A run gets a bar when it holds more files, or more bytes, than these.
inline constexpr std::size_t kProgressMinFiles = 20;
inline constexpr std::uint64_t kProgressMinBytes = 16 << 20;
// The least time between two drawings of the bar.
inline constexpr std::chrono::milliseconds kProgressRedraw{100};

// What the bar shows.
struct ProgressCounts {
  std::size_t files_done = 0;
  std::size_t files = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes = 0;
};

class Progress {
 public:
  // Shown only when standard error is a terminal, --quiet is not given and
  // the files that a walk of `paths` gives are many or large; only then are
  // they walked for their sizes, ahead of the run's own walk.
  Progress(std::span<const std::filesystem::path> paths, const WalkRules& rules, const Options& options);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();  // clears the bar

  [[nodiscard]] bool shown() const noexcept { return shown_; }
  // Counts file `index` of those given as done.
  void done(std::size_t index) noexcept;
  // Whether a drawing is due: the last one is older than kProgressRedraw.
  [[nodiscard]] bool due() const noexcept;
  [[nodiscard]] std::chrono::steady_clock::time_point next_drawing() const noexcept;
  void draw();
  // Takes the bar off the terminal's line, so that other text begins there.
  void clear();

 private:
  bool shown_ = false;
  bool on_screen_ = false;
  bool colour_ = false;
  std::size_t width_ = 80;
  std::vector<std::uint64_t> sizes_;
  ProgressCounts counts_;
  std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace quorvane_cli
