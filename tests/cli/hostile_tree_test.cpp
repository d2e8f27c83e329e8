// Trees that try to trick a run into writing outside them, or writing a
// wrong file: links, two names for one file, a folder swapped for a link
// between the walk and the saves, a file edited while its save waits, and two
// runs on one file at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/paths.h"
#include "cli/recode.h"
#include "scripttext/files/file_access.h"
#include "tests/cli/cli_run.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace testing_cli;
using namespace testing_files;
using quorvane_cli::FileStatus;
namespace fs = std::filesystem;

constexpr std::string_view kLf = "new a = 1\nnew b = 2\n";
constexpr std::string_view kRecoded =
    "\xEF\xBB\xBF"
    "new a = 1\r\nnew b = 2\r\n";
constexpr std::string_view kVictim = "export PATH=/bin\n";

// A file's bytes and what makes it the same file.
struct Snapshot {
  std::string bytes;
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

[[nodiscard]] Snapshot snapshot(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return {};
  return {read_bytes(file), info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

struct HostileTree {
  const char* name;
  std::function<void(const fs::path& root)> build;  // makes root/tree and root/outside
  std::vector<std::string> flags;
  std::string summary;
  std::vector<std::string> messages;   // lines of standard error, names relative to root
  std::vector<std::string> untouched;  // relative to root
  std::vector<std::string> recoded;    // relative to root: what holds kRecoded afterwards
};

void link(const fs::path& target, const fs::path& name) {
  fs::create_symlink(target, name);
}

void common(const fs::path& root) {
  fs::create_directories(root / "tree");
  fs::create_directories(root / "outside");
  write_bytes(root / "outside/victim.sma", std::string(kVictim));
  write_bytes(root / "tree/a.sma", std::string(kLf));
}

std::vector<HostileTree> hostile_trees() {
  return {
      {"LinkOutOfTheTree",
       [](const fs::path& root) { link("../outside/victim.sma", root / "tree/evil.sma"); },
       {},
       "1 recoded, 0 already in form, 0 failed, 1 skipped\n",
       {"tree/evil.sma: skipped: symbolic link"},
       {"outside/victim.sma"},
       {"tree/a.sma"}},
      {"LinkInsideTheTree",
       [](const fs::path& root) { link("a.sma", root / "tree/b.sma"); },
       {},
       "1 recoded, 0 already in form, 0 failed, 1 skipped\n",
       {"tree/b.sma: skipped: symbolic link"},
       {},
       {"tree/a.sma"}},
      {"HardLinkedPair",
       [](const fs::path& root) { fs::create_hard_link(root / "tree/a.sma", root / "tree/h.sma"); },
       {"-j", "2"},
       "1 recoded, 0 already in form, 0 failed, 1 skipped\n",
       {"tree/h.sma: skipped: same file as ROOT/tree/a.sma"},
       {},
       {"tree/a.sma", "tree/h.sma"}},
      {"LinkToAFolderOutside",
       [](const fs::path& root) { link("../outside", root / "tree/d"); },
       {},
       "1 recoded, 0 already in form, 0 failed\n",
       {},
       {"outside/victim.sma"},
       {"tree/a.sma"}},
      {"FollowedLinkOutOfTheTree",
       [](const fs::path& root) { link("../outside/victim.sma", root / "tree/evil.sma"); },
       {"--follow-symlinks"},
       "1 recoded, 0 already in form, 0 failed, 1 skipped\n",
       {"tree/evil.sma: skipped: symbolic link"},
       {"outside/victim.sma"},
       {"tree/a.sma"}},
      {"FollowedLinkIntoAHiddenFolder",
       [](const fs::path& root) {
         fs::create_directories(root / "tree/.hidden");
         write_bytes(root / "tree/.hidden/x.sma", std::string(kLf));
         link(".hidden/x.sma", root / "tree/l.sma");
       },
       {"--follow-symlinks"},
       "2 recoded, 0 already in form, 0 failed\n",
       {},
       {"outside/victim.sma"},
       {"tree/a.sma", "tree/.hidden/x.sma"}},
      {"FollowedLinkToAWalkedFile",
       [](const fs::path& root) { link("a.sma", root / "tree/0.sma"); },
       {"--follow-symlinks"},
       "1 recoded, 0 already in form, 0 failed, 1 skipped\n",
       {"tree/0.sma: skipped: same file as ROOT/tree/a.sma"},
       {},
       {"tree/a.sma"}},
  };
}

void PrintTo(const HostileTree& tree, std::ostream* out) {
  *out << tree.name;
}

class HostileTrees : public testing::TestWithParam<HostileTree> {};

TEST_P(HostileTrees, TouchNothingOutsideAndRecodeEachFileOnce) {
  const HostileTree& tree = GetParam();
  const TempFolder folder;
  const fs::path& root = folder.path();
  common(root);
  tree.build(root);
  std::vector<Snapshot> before;
  for (const auto& name : tree.untouched) before.push_back(snapshot(root / name));

  std::vector<std::string> arguments = tree.flags;
  arguments.push_back((root / "tree").string());
  const CliRun run = run_cli(arguments);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.summary, tree.summary) << run.err;
  for (std::string message : tree.messages) {
    if (const auto at = message.find("ROOT"); at != std::string::npos) message.replace(at, 4, root.string());
    EXPECT_NE(run.err.find((root / message).string() + "\n"), std::string::npos) << run.err;
  }
  for (std::size_t i = 0; i < tree.untouched.size(); ++i)
    EXPECT_EQ(snapshot(root / tree.untouched[i]), before[i]) << tree.untouched[i];
  for (const auto& name : tree.recoded) EXPECT_EQ(read_bytes(root / name), kRecoded) << name;
}

INSTANTIATE_TEST_SUITE_P(Cli, HostileTrees, testing::ValuesIn(hostile_trees()),
                         [](const auto& info) { return std::string(info.param.name); });

// The options of a run over `paths`, as the command line gives them.
[[nodiscard]] quorvane_cli::Options options_for(const std::vector<std::string>& arguments) {
  std::vector<const char*> words(arguments.size());
  std::ranges::transform(arguments, words.begin(),
                         [](const std::string& argument) { return argument.c_str(); });
  auto parsed = quorvane_cli::parse_options(words);
  EXPECT_EQ(parsed.usage_error, "");
  return parsed.options;
}

// What the tool does with one listed file, its save committed alone.
[[nodiscard]] quorvane_cli::FileResult run_one(const quorvane_cli::ListedFile& file,
                                               const quorvane_cli::Options& options,
                                               const std::function<void()>& before_commit = {}) {
  quorvane_cli::Recoder recoder;
  quorvane_cli::Processed processed = recoder.process(quorvane_cli::job_for(file, options), options);
  if (before_commit) before_commit();
  std::exception_ptr error;
  if (processed.save) {
    scripttext::SaveBatch batch;
    batch.add(std::move(processed.save->file));
    error = batch.commit().front();
  }
  quorvane_cli::settle(processed, error);
  return processed.result;
}

// The walk lists the tree, then a folder in it is moved away and a link to a
// folder outside takes its name, before any file is saved. The saves reach
// the files where they now are, and nothing outside.
TEST(HostileTree, AFolderSwappedForALinkAfterTheWalkRedirectsNothing) {
  const TempFolder folder;
  const fs::path& root = folder.path();
  fs::create_directories(root / "tree/zz");
  fs::create_directories(root / "victim");
  write_bytes(root / "tree/zz/f.sma", std::string(kLf));
  write_bytes(root / "victim/f.sma", std::string(kVictim));
  const Snapshot victim = snapshot(root / "victim/f.sma");
  const quorvane_cli::Options options = options_for({(root / "tree").string()});
  const quorvane_cli::WalkRules rules{options.extensions, false, {}, false};
  quorvane_cli::FileWalk walk(options.inputs, rules);
  const std::optional<quorvane_cli::ListedFile> file = walk.next();
  ASSERT_TRUE(file);

  fs::rename(root / "tree/zz", root / "tree/zz.moved");
  link("../victim", root / "tree/zz");
  const quorvane_cli::FileResult result = run_one(*file, options);

  EXPECT_EQ(result.status, FileStatus::recoded);
  EXPECT_EQ(snapshot(root / "victim/f.sma"), victim);
  EXPECT_EQ(read_bytes(root / "tree/zz.moved/f.sma"), kRecoded);
  EXPECT_FALSE(walk.next());
}

// The walk enters a folder only when it comes to it, after the files before
// it are done: one swapped for a link by then is refused, not followed.
TEST(HostileTree, AFolderSwappedForALinkBeforeTheWalkEntersItIsNotEntered) {
  const TempFolder folder;
  const fs::path& root = folder.path();
  fs::create_directories(root / "tree/a");
  fs::create_directories(root / "tree/b");
  fs::create_directories(root / "victim");
  write_bytes(root / "tree/a/f.sma", std::string(kLf));
  write_bytes(root / "tree/b/f.sma", std::string(kLf));
  write_bytes(root / "victim/f.sma", std::string(kVictim));
  const Snapshot victim = snapshot(root / "victim/f.sma");
  const quorvane_cli::Options options = options_for({(root / "tree").string()});
  const quorvane_cli::WalkRules rules{options.extensions, false, {}, false};
  quorvane_cli::FileWalk walk(options.inputs, rules);

  const std::optional<quorvane_cli::ListedFile> first = walk.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(run_one(*first, options).status, FileStatus::recoded);
  fs::rename(root / "tree/b", root / "tree/b.moved");
  link("../victim", root / "tree/b");
  const std::optional<quorvane_cli::ListedFile> second = walk.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path(), root / "tree/b");
  EXPECT_EQ(run_one(*second, options).status, FileStatus::failed);

  EXPECT_FALSE(walk.next());
  EXPECT_EQ(snapshot(root / "victim/f.sma"), victim);
  EXPECT_EQ(read_bytes(root / "tree/b.moved/f.sma"), kLf);
}

// Another program appends to a file after it was read and before its save
// commits: the save fails, and the edit stays. Both ways of saving: by
// rename, and in place (a second name keeps the file where it is).
TEST(HostileTree, AnEditWhileTheSaveWaitsIsKept) {
  for (const bool second_name : {false, true}) {
    const TempFolder folder;
    const fs::path file = folder / "edited.sma";
    write_bytes(file, std::string(kLf));
    if (second_name) fs::create_hard_link(file, folder / "other.sma");
    const quorvane_cli::Options options = options_for({file.string()});
    const quorvane_cli::WalkRules rules{options.extensions, false, {}, false};
    quorvane_cli::FileWalk walk(options.inputs, rules);
    const std::optional<quorvane_cli::ListedFile> listed = walk.next();
    ASSERT_TRUE(listed);
    const std::string edited = std::string(kLf) + "new c = 3\n";

    const quorvane_cli::FileResult result = run_one(*listed, options, [&] { write_bytes(file, edited); });

    EXPECT_EQ(result.status, FileStatus::failed) << second_name;
    ASSERT_TRUE(result.error) << second_name;
    EXPECT_EQ(result.error->message, "changed while being recoded; left as it is");
    EXPECT_EQ(read_bytes(file), edited) << second_name;
  }
}

// Two runs at once, one for each name of a file that both rewrite in place.
// Whoever loses fails, or finds the file done; the file is never torn.
TEST(HostileTree, TwoRunsOnTwoNamesOfOneFileNeverTearIt) {
  const TempFolder folder;
  std::string text;
  for (int line = 0; text.size() < (4U << 20); ++line) text += "line " + std::to_string(line) + "\n";
  std::string recoded = "\xEF\xBB\xBF";
  for (const char c : text) recoded += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (int round = 0; round < 3; ++round) {
    const fs::path h1 = folder / "h1.sma";
    const fs::path h2 = folder / "h2.sma";
    fs::remove(h1);
    fs::remove(h2);
    write_bytes(h1, text);
    fs::create_hard_link(h1, h2);
    const std::string out = shell_quoted(folder.path().string()) + "/";
    // One run for each name, in the background, each leaving its messages and status.
    std::string script;
    for (const auto& [name, tag] : {std::pair(h1, "1"), std::pair(h2, "2")}) {
      script.append("(")
          .append(shell_quoted(QUORVANE_CLI))
          .append(" -j 1 ")
          .append(shell_quoted(name.string()));
      script.append(" 2>").append(out).append("e").append(tag).append("; echo $? >").append(out).append("s");
      script.append(tag).append(") & ");
    }
    script += "wait";
    ASSERT_EQ(std::system(("bash -c " + shell_quoted(script)).c_str()), 0);

    const std::string result = read_bytes(h1);
    EXPECT_TRUE(result == recoded || result == text)
        << "round " << round << ": torn, " << result.size() << " bytes";
    const bool both_succeeded = read_bytes(folder / "s1") == "0\n" && read_bytes(folder / "s2") == "0\n";
    if (both_succeeded) {
      EXPECT_EQ(result, recoded) << "round " << round;
    }
    for (const char* errors : {"e1", "e2"}) {
      const std::string said = read_bytes(folder / errors);
      if (said.find("error:") == std::string::npos) continue;
      EXPECT_TRUE(said.find("locked by another program; left as it is") != std::string::npos ||
                  said.find("changed while being recoded; left as it is") != std::string::npos)
          << said;
    }
  }
}

// A tree deeper than the longest path the system takes in one name: each
// folder is opened from its parent, so the length of the whole never counts.
TEST(HostileTree, ATreeDeeperThanTheLongestPathIsRecoded) {
  const TempFolder folder;
  const std::string level(200, 'd');
  int at = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<int> chain{at};
  std::size_t length = folder.path().string().size();
  while (length <= PATH_MAX + 200) {
    ASSERT_EQ(::mkdirat(at, level.c_str(), 0700), 0);
    at = ::openat(at, level.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    chain.push_back(at);
    length += level.size() + 1;
  }
  const int file = ::openat(at, "deep.sma", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, kLf.data(), kLf.size()), static_cast<ssize_t>(kLf.size()));
  ::close(file);

  const CliRun run = run_cli({folder.path().string()});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.summary, "1 recoded, 0 already in form, 0 failed\n") << run.err;
  char bytes[64] = {};
  const int recoded = ::openat(at, "deep.sma", O_RDONLY);
  const ssize_t got = ::read(recoded, bytes, sizeof bytes);
  ::close(recoded);
  EXPECT_EQ(std::string_view(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), kRecoded);
  // Taken apart from the bottom, where no path would reach.
  ::unlinkat(at, "deep.sma", 0);
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    ::close(chain[i]);
    ::unlinkat(chain[i - 1], level.c_str(), AT_REMOVEDIR);
  }
  ::close(chain.front());
}

}  // namespace
