// quorvane-cli's scheduling end to end: files processed on several workers,
// their saves committed in batches, the reports in the order of the paths.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/files/system_errors.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace testing_files;
using namespace testing_cli;
namespace fs = std::filesystem;

enum class Kind { lf, in_form, not_utf8 };

constexpr std::string_view kLf = "new a = 1\nnew b = 2\n";
constexpr std::string_view kRecoded =
    "\xEF\xBB\xBF"
    "new a = 1\r\nnew b = 2\r\n";
constexpr std::string_view kInForm =
    "\xEF\xBB\xBF"
    "new c = 3\r\n";
constexpr std::string_view kNotUtf8 = "new d = \xFF\n";

[[nodiscard]] std::string content(Kind kind) {
  switch (kind) {
    case Kind::lf:
      return std::string(kLf);
    case Kind::in_form:
      return std::string(kInForm);
    case Kind::not_utf8:
      break;
  }
  return std::string(kNotUtf8);
}

// What a run leaves a file of that kind holding.
[[nodiscard]] std::string after_a_run(Kind kind) {
  return kind == Kind::lf ? std::string(kRecoded) : content(kind);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Scripts in folders of ten, more than one batch holds, in the walk's order:
// mostly to recode, some in form, some not UTF-8, in no regular pattern.
class ScriptTree {
 public:
  explicit ScriptTree(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const Kind kind = i % 7 == 3 ? Kind::not_utf8 : i % 5 == 1 ? Kind::in_form : Kind::lf;
      const std::string name = "tree/d" + two_digits(i / 10) + "/f" + two_digits(i % 10) + ".sma";
      files_.emplace_back((folder_ / name).make_preferred(), kind);
    }
    restore();
  }

  // Every file back as it was made.
  void restore() const {
    std::error_code ignored;
    fs::remove_all(root(), ignored);
    for (const auto& [file, kind] : files_) {
      fs::create_directories(file.parent_path());
      write_bytes(file, content(kind));
    }
  }

  [[nodiscard]] std::string root() const { return utf8_name(folder_ / "tree"); }
  [[nodiscard]] const std::vector<std::pair<fs::path, Kind>>& files() const { return files_; }

  // Every file under the root, with its bytes: temporary files left would show.
  [[nodiscard]] std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder_ / "tree"))
      if (entry.is_regular_file()) found[utf8_name(entry.path())] = read_bytes(entry.path());
    return found;
  }

 private:
  [[nodiscard]] static std::string two_digits(std::size_t n) {
    return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
  }

  TempFolder folder_;
  std::vector<std::pair<fs::path, Kind>> files_;
};

// The tree's files as a run should leave them.
[[nodiscard]] std::map<std::string, std::string> expected_after_a_run(const ScriptTree& tree) {
  std::map<std::string, std::string> expected;
  for (const auto& [file, kind] : tree.files()) expected[utf8_name(file)] = after_a_run(kind);
  return expected;
}

// The names of the files that differ, are missing or are left over: a
// failure names them without printing whole trees.
[[nodiscard]] std::vector<std::string> differences(const std::map<std::string, std::string>& found,
                                                   const std::map<std::string, std::string>& expected) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : found) {
    const auto wanted = expected.find(name);
    if (wanted == expected.end())
      names.push_back("left over: " + name);
    else if (wanted->second != bytes)
      names.push_back("different: " + name);
  }
  for (const auto& [name, bytes] : expected)
    if (!found.contains(name)) names.push_back("missing: " + name);
  return names;
}

TEST(Run, AnyNumberOfWorkersGivesTheSameReportsAndFiles) {
  const ScriptTree tree(300);
  const std::vector<std::vector<std::string>> modes = {{"--check", "-v"}, {"--dry-run"}, {"-v"}, {"-q"}};
  for (const auto& mode : modes) {
    std::vector<std::string> one = mode;
    one.insert(one.end(), {"-j", "1", tree.root()});
    const CliRun alone = run_cli(one);
    const auto left_alone = tree.contents();
    tree.restore();
    EXPECT_FALSE(alone.err.empty()) << mode[0];
    for (const std::vector<std::string>& jobs :
         std::vector<std::vector<std::string>>{{"-j", "2"}, {"--jobs=8"}, {}}) {
      std::vector<std::string> arguments = mode;
      arguments.insert(arguments.end(), jobs.begin(), jobs.end());
      arguments.push_back(tree.root());
      const CliRun parallel = run_cli(arguments);
      const std::string what = mode[0] + " " + (jobs.empty() ? "default" : jobs.back());
      EXPECT_EQ(parallel.status, alone.status) << what;
      EXPECT_EQ(parallel.out, alone.out) << what;
      EXPECT_EQ(parallel.err, alone.err) << what;
      EXPECT_EQ(parallel.summary, alone.summary) << what;
      EXPECT_EQ(differences(tree.contents(), left_alone), std::vector<std::string>{}) << what;
      tree.restore();
    }
  }
}

// The walk enters each folder only when it comes to it, while workers recode
// the files before: the reports keep the walk's order wherever files and
// folders interleave, at any depth, and the summary counts what was left out.
TEST(Run, ReportsFollowTheWalkWhereFilesAndFoldersInterleave) {
  const TempFolder folder;
  const std::vector<std::string> walked = {
      "a.sma", "b/a.sma", "b/b/a.sma", "b/b/b/a.sma", "b/c.sma", "b0.sma", "c/a.sma", "d.sma",
  };
  const std::vector<std::string> excluded = {"b/b/skip.sma", "c/skip.sma"};
  const auto make = [&] {
    std::error_code gone;
    fs::remove_all(folder / "t", gone);
    for (const auto& names : {walked, excluded}) {
      for (const std::string& name : names) {
        fs::create_directories((folder / "t" / name).parent_path());
        write_bytes(folder / "t" / name, std::string(kLf));
      }
    }
  };
  std::string expected;
  for (const std::string& name : walked)
    expected +=
        utf8_name(folder / "t" / fs::path(name).make_preferred()) + ": recoded (CRLF 0, LF 2, CR 0)\n";
  for (const char* jobs : {"1", "3", "8"}) {
    make();
    const CliRun run = run_cli({"-v", "-j", jobs, "--exclude", "skip.sma", utf8_name(folder / "t")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected) << jobs;
    EXPECT_EQ(run.summary, "8 recoded, 0 already in form, 0 failed, 2 excluded\n") << jobs;
    for (const std::string& name : excluded) EXPECT_EQ(read_bytes(folder / "t" / name), kLf) << name;
  }
}

TEST(Run, AParallelRunReportsInPathOrderAndWritesExactlyTheRightFiles) {
  const ScriptTree tree(250);
  // Files in form keep their time: they are not written again. The time is
  // read back as the file system keeps it.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 100);
  std::map<fs::path, fs::file_time_type> kept;
  for (const auto& [file, kind] : tree.files()) {
    if (kind != Kind::in_form) continue;
    fs::last_write_time(file, old_time);
    kept[file] = fs::last_write_time(file);
  }

  const CliRun run = run_cli({"-v", "-j", "4", tree.root()});
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> reported;
  std::vector<std::string> refused;
  for (const auto& [file, kind] : tree.files()) {
    if (kind == Kind::not_utf8) {
      refused.push_back(utf8_name(file) + ":1:9: error: ");
    } else {
      reported.push_back(utf8_name(file) + (kind == Kind::lf ? ": recoded (CRLF 0, LF 2, CR 0)"
                                                             : ": already in form (CRLF 1, LF 0, CR 0)"));
    }
  }
  EXPECT_EQ(lines_of(run.out), reported);
  std::vector<std::string> messages;
  for (const std::string& line : lines_of(run.err))
    if (line.find(": error: ") != std::string::npos && !line.starts_with("  ")) messages.push_back(line);
  ASSERT_EQ(messages.size(), refused.size()) << run.err;
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_TRUE(messages[i].starts_with(refused[i])) << messages[i] << " is not " << refused[i];

  EXPECT_EQ(differences(tree.contents(), expected_after_a_run(tree)), std::vector<std::string>{});
  for (const auto& [file, time] : kept) EXPECT_EQ(fs::last_write_time(file), time) << utf8_name(file);
}

TEST(Run, AFileThatCannotBeSavedFailsAloneAmongOthers) {
  const ScriptTree tree(60);
  const fs::path& locked = tree.files()[20].first;
  ASSERT_EQ(tree.files()[20].second, Kind::lf);
  fs::permissions(locked, fs::perms(0444));  // read-only on Windows too

  const CliRun run = run_cli({"-q", "-j", "4", tree.root()});
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> messages;
  for (const std::string& line : lines_of(run.err))
    if (line.find(": error: ") != std::string::npos) messages.push_back(line);
  const std::string refusal = utf8_name(locked) + ": error: " + create_error(locked, kAccessDenied);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), refusal), 1) << run.err;

  auto expected = expected_after_a_run(tree);
  expected[utf8_name(locked)] = kLf;
  EXPECT_EQ(differences(tree.contents(), expected), std::vector<std::string>{});
}

// Named twice, a file is recoded once, then found in form, as a run of one
// worker would find it: the second waits for the first one's save.
TEST(Run, AFileNamedTwiceIsRecodedOnce) {
  const TempFolder folder;
  write_bytes(folder / "a.sma", std::string(kLf));
  write_bytes(folder / "b.sma", std::string(kLf));
  const std::string a = utf8_name(folder / "a.sma");
  const std::string b = utf8_name(folder / "b.sma");
  for (const char* jobs : {"1", "4"}) {
    const CliRun run = run_cli({"-v", "-j", jobs, a, b, a});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string expected = a;
    const std::string recoded = ": recoded (CRLF 0, LF 2, CR 0)\n";
    expected.append(recoded).append(b).append(recoded);
    EXPECT_EQ(run.out, expected) << jobs;
    EXPECT_NE(run.err.find(a + ": skipped: same file as " + a + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.summary, "2 recoded, 0 already in form, 0 failed, 1 skipped\n");
    write_bytes(folder / "a.sma", std::string(kLf));
    write_bytes(folder / "b.sma", std::string(kLf));
  }
}

#ifndef _WIN32
// Each pending save holds a descriptor or two: with few to spare, fewer wait.
TEST(Run, FewDescriptorsNarrowTheWindowWithoutFailingAFile) {
  const ScriptTree tree(200);
  const CliRun run = run_cli({"-q", "-j", "2", tree.root()}, "ulimit -n 48;");
  EXPECT_EQ(run.status, 1);
  std::size_t refusals = 0;
  for (const std::string& line : lines_of(run.err))
    refusals += line.find(": error: ") != std::string::npos && !line.starts_with("  ") ? 1 : 0;
  EXPECT_EQ(refusals, static_cast<std::size_t>(
                          std::count_if(tree.files().begin(), tree.files().end(),
                                        [](const auto& file) { return file.second == Kind::not_utf8; })))
      << run.err;
  EXPECT_EQ(differences(tree.contents(), expected_after_a_run(tree)), std::vector<std::string>{});
}

// A save that fails as it is committed, in the middle of a batch: a file
// with a second link is written in place at the commit, and a size limit
// stops that write. The others of its batch are saved. (What the failed
// write leaves of the file itself is the in-place path's business.)
TEST(Run, ASaveThatFailsAtItsCommitFailsAlone) {
  const ScriptTree tree(40);
  const fs::path& linked = tree.files()[10].first;
  std::string big;
  while (big.size() < 40000) big += "new x = 1\n";
  write_bytes(linked, big);
  fs::create_hard_link(linked, linked.parent_path() / "link.txt");

  const CliRun run = run_cli({"-q", "-j", "3", tree.root()}, "ulimit -f 30;");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(utf8_name(linked) + ": error: " + write_error(linked, EFBIG) + "\n"),
            std::string::npos)
      << run.err;
  auto found = tree.contents();
  auto expected = expected_after_a_run(tree);
  for (auto* files : {&found, &expected}) {
    files->erase(utf8_name(linked));
    files->erase(utf8_name(linked.parent_path() / "link.txt"));
  }
  EXPECT_EQ(differences(found, expected), std::vector<std::string>{});
}
#endif

}  // namespace
