#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "cli/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quorvane_cli {

namespace {

// The widest the line gets, whatever the terminal's width.
constexpr std::size_t kMaxColumns = 80;
// Narrower than this, the line shows the counts without a bar.
constexpr std::size_t kLeastBar = 10;

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kPlain = "\x1b[0m";

// Colour is for terminals that take it, and for users who did not refuse it.
[[nodiscard]] bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

[[nodiscard]] std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

#ifdef _WIN32

// The console's width, when standard error is a console; 0 when it is not.
// Escape sequences are switched on for it where the console has them.
[[nodiscard]] std::size_t terminal_columns(bool& takes_colour) {
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console == nullptr || console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return 0;
  takes_colour = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                 ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!::GetConsoleScreenBufferInfo(console, &screen)) return kMaxColumns;
  return static_cast<std::size_t>(std::max(1, screen.srWindow.Right - screen.srWindow.Left + 1));
}

#else

[[nodiscard]] std::size_t terminal_columns(bool& takes_colour) {
  if (::isatty(STDERR_FILENO) == 0) return 0;
  takes_colour = true;
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kMaxColumns;
  return size.ws_col;
}

#endif

[[nodiscard]] std::uint64_t size_of(const std::filesystem::path& file) {
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(file, unknown);
  return unknown ? 0 : size;
}

// The bar's line, of at most `width` columns when the counts fit in them.
[[nodiscard]] std::string progress_line(const ProgressCounts& counts, std::size_t width, bool colour) {
  std::string line = std::to_string(counts.files_done);
  line.append("/").append(std::to_string(counts.files)).append(" files, ");
  line.append(megabytes(counts.bytes_done)).append("/").append(megabytes(counts.bytes)).append(" MB");
  const std::uint64_t whole = counts.bytes != 0 ? counts.bytes : counts.files;
  const std::uint64_t part = counts.bytes != 0 ? counts.bytes_done : counts.files_done;
  const auto percent =
      whole == 0 ? 100 : static_cast<unsigned>(std::min<std::uint64_t>(part, whole) * 100 / whole);
  std::string tail = " ";
  tail.append(std::to_string(percent)).append("%");
  // The counts, " [", the bar, "]" and the percentage.
  const std::size_t fixed = line.size() + 3 + tail.size();
  if (width >= fixed + kLeastBar) {
    const std::size_t bar = width - fixed;
    const auto filled = static_cast<std::size_t>(whole == 0 ? bar : std::min(part, whole) * bar / whole);
    line += " [";
    if (colour) line += kGreen;
    line.append(filled, '#');
    if (colour) line += kPlain;
    line.append(bar - filled, '-');
    line += "]";
  }
  line += tail;
  return line;
}

}  // namespace

Progress::Progress(std::span<const std::filesystem::path> paths, const WalkRules& rules,
                   const Options& options) {
  if (options.verbosity == Options::Verbosity::quiet) return;
  bool takes_colour = false;
  const std::size_t columns = terminal_columns(takes_colour);
  if (columns == 0) return;
  FileWalk walk(paths, rules);
  while (const std::optional<ListedFile> file = walk.next()) {
    sizes_.push_back(file->skipped.empty() ? size_of(file->path()) : 0);
    counts_.bytes += sizes_.back();
  }
  counts_.files = sizes_.size();
  shown_ = counts_.files > kProgressMinFiles || counts_.bytes > kProgressMinBytes;
  // The last column is left free: a line that fills it wraps on some terminals.
  width_ = std::min(columns - 1, kMaxColumns);
  colour_ = takes_colour && colour_wanted();
}

Progress::~Progress() {
  try {
    clear();
  } catch (...) {
    // A line left on the terminal is no reason to end the program.
  }
}

void Progress::done(std::size_t index) noexcept {
  if (!shown_) return;
  ++counts_.files_done;
  if (index < sizes_.size()) counts_.bytes_done += sizes_[index];
}

bool Progress::due() const noexcept {
  return shown_ && std::chrono::steady_clock::now() >= next_drawing();
}

std::chrono::steady_clock::time_point Progress::next_drawing() const noexcept {
  return drawn_ + kProgressRedraw;
}

void Progress::draw() {
  if (!shown_) return;
  std::string line = "\r";
  line += progress_line(counts_, width_, colour_);
  write_text(Stream::err, line);
  on_screen_ = true;
  drawn_ = std::chrono::steady_clock::now();
}

void Progress::clear() {
  if (!on_screen_) return;
  std::string blank(width_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  write_text(Stream::err, blank);
  on_screen_ = false;
}

}  // namespace quorvane_cli
