// quorvane-cli end to end: the real binary on fixtures and generated files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "scripttext/script_file.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace scripttext;
using testing_files::read_bytes;
using testing_files::TempFolder;
using testing_files::write_bytes;
namespace fs = std::filesystem;

const fs::path fixtures = QUORVANE_FIXTURES;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the tool; `prefix` is shell code put before it (a ulimit, say).
CliRun run_cli(const std::vector<std::string>& arguments, const std::string& prefix = "") {
  const TempFolder streams;
  std::string command = prefix + " " + shell_quoted(QUORVANE_CLI);
  for (const auto& argument : arguments) command += " " + shell_quoted(argument);
  command +=
      " >" + shell_quoted((streams / "out").string()) + " 2>" + shell_quoted((streams / "err").string());
  const int raw = std::system(("bash -c " + shell_quoted(command)).c_str());
  CliRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_bytes(streams / "out");
  run.err = read_bytes(streams / "err");
  return run;
}

// What the program's Open followed by Recode and save would write.
std::string recoded_by_the_core(const fs::path& file) {
  const std::u16string text = LoadFromFile(file, TUTF8Encoding::UTF8());
  struct Sink final : ByteSink {
    std::string bytes;
    void write(std::string_view piece) override { bytes.append(piece); }
  } sink;
  SaveToStream(sink, text, TUTF8Encoding::UTF8());
  return sink.bytes;
}

std::string encoding_error_of_the_core(const fs::path& file) {
  try {
    LoadFromFile(file, TUTF8Encoding::UTF8());
  } catch (const EEncodingError& error) {
    return error.Message();
  }
  return "(no error)";
}

timespec modification_time(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mtim;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char* const good_fixtures[] = {"lf_only.sma", "mixed_breaks.sma", "already_recoded.sma"};

TEST(Cli, OutputOptionWritesWhatLoadingAndSavingWould) {
  TempFolder folder;
  for (const char* name : good_fixtures) {
    const fs::path output = folder / (std::string(name) + ".out");
    const CliRun run = run_cli({(fixtures / name).string(), "-o", output.string()});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(read_bytes(output), recoded_by_the_core(fixtures / name)) << name;
  }
  // Spelled out once, so that the core and the tool cannot agree on a mistake.
  EXPECT_EQ(read_bytes(folder / "mixed_breaks.sma.out"),
            "\xEF\xBB\xBF// mixed\r\nnew a = 1\r\nnew b = 2\r\nnew c = 3\r\n\r\nnew d = 4\r\n\r\n"
            "printf(\"\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE\")");
  EXPECT_EQ(folder.entries().size(), std::size(good_fixtures));
}

TEST(Cli, RecodesInPlaceAndLeavesFinishedFilesAlone) {
  TempFolder folder;
  std::vector<std::string> arguments;
  for (const char* name : good_fixtures) {
    fs::copy_file(fixtures / name, folder / name);
    arguments.push_back((folder / name).string());
  }
  const timespec old_time{1000000000, 0};
  const timespec times[2] = {old_time, old_time};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "already_recoded.sma").c_str(), times, 0), 0);

  const CliRun run = run_cli(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* name : good_fixtures) {
    EXPECT_EQ(read_bytes(folder / name), recoded_by_the_core(fixtures / name)) << name;
  }
  EXPECT_EQ(read_bytes(folder / "already_recoded.sma"), read_bytes(fixtures / "already_recoded.sma"));
  EXPECT_EQ(modification_time(folder / "already_recoded.sma").tv_sec, old_time.tv_sec);
  EXPECT_EQ(folder.entries().size(), std::size(good_fixtures));
}

TEST(Cli, ABadFileAmongGoodOnesFailsAloneAndIsLeftUntouched) {
  TempFolder folder;
  for (const char* name : {"lf_only.sma", "cp1251.sma", "utf16le.sma", "mixed_breaks.sma"}) {
    fs::copy_file(fixtures / name, folder / name);
  }
  const CliRun run = run_cli({(folder / "lf_only.sma").string(), (folder / "cp1251.sma").string(),
                              (folder / "missing.sma").string(), (folder / "utf16le.sma").string(),
                              (folder / "mixed_breaks.sma").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lines_of(run.err), (std::vector<std::string>{
                                   "quorvane-cli: " + encoding_error_of_the_core(folder / "cp1251.sma"),
                                   "quorvane-cli: Cannot open file \"" + (folder / "missing.sma").string() +
                                       "\". No such file or directory",
                                   "quorvane-cli: " + encoding_error_of_the_core(folder / "utf16le.sma"),
                               }));
  EXPECT_EQ(read_bytes(folder / "cp1251.sma"), read_bytes(fixtures / "cp1251.sma"));
  EXPECT_EQ(read_bytes(folder / "utf16le.sma"), read_bytes(fixtures / "utf16le.sma"));
  EXPECT_EQ(read_bytes(folder / "lf_only.sma"), recoded_by_the_core(fixtures / "lf_only.sma"));
  EXPECT_EQ(read_bytes(folder / "mixed_breaks.sma"), recoded_by_the_core(fixtures / "mixed_breaks.sma"));
  EXPECT_EQ(folder.entries().size(), 4u);
}

// Files of several pieces: breaks, characters and faults cut by the piece edges.
TEST(Cli, LargeFilesMatchTheCoreAcrossPieceEdges) {
  constexpr std::size_t piece = 1 << 20;
  TempFolder folder;
  std::string body;
  while (body.size() < 3 * piece) body += "// строка\rnew x = 1\n\r\r\nconst y[] = \"\xF0\x9F\x98\x80\"\r\n";
  body.insert(piece - 1, "\r");  // a CR as the last byte of the first piece
  const std::string signed_body = "\xEF\xBB\xBF" + std::string(piece, 'a') + "\r\n" + body;

  write_bytes(folder / "plain.sma", body);
  write_bytes(folder / "signed.sma", signed_body);  // unchanged for the whole first piece
  write_bytes(folder / "bad.sma", signed_body.substr(0, 2 * piece + 5) + "\xC0" + signed_body);
  const std::string bad_before = read_bytes(folder / "bad.sma");

  const CliRun run = run_cli(
      {(folder / "plain.sma").string(), (folder / "signed.sma").string(), (folder / "bad.sma").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvane-cli: " + encoding_error_of_the_core(folder / "bad.sma") + "\n");
  write_bytes(folder / "expected.sma", body);
  EXPECT_EQ(read_bytes(folder / "plain.sma"), recoded_by_the_core(folder / "expected.sma"));
  write_bytes(folder / "expected.sma", signed_body);
  EXPECT_EQ(read_bytes(folder / "signed.sma"), recoded_by_the_core(folder / "expected.sma"));
  EXPECT_EQ(read_bytes(folder / "bad.sma"), bad_before);
}

TEST(Cli, FailedWritesKeepTheOldOutput) {
  TempFolder folder;
  const std::string input = (fixtures / "lf_only.sma").string();
  write_bytes(folder / "old.sma", std::string(5000, 'o'));
  fs::permissions(folder / "old.sma", fs::perms(0444));
  std::string big;
  while (big.size() < 100000) big += "line\n";
  write_bytes(folder / "big.sma", big);

  CliRun run = run_cli({input, "-o", (folder / "old.sma").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvane-cli: Cannot create file \"" + (folder / "old.sma").string() +
                         "\". Permission denied\n");
  fs::permissions(folder / "old.sma", fs::perms(0644));

  // A file-size limit fails the write; it must not kill the tool.
  run = run_cli({(folder / "big.sma").string(), "-o", (folder / "old.sma").string()}, "ulimit -f 20;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvane-cli: Stream write error\n");

  EXPECT_EQ(read_bytes(folder / "old.sma"), std::string(5000, 'o'));
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"big.sma", "old.sma"}));
}

TEST(Cli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", "a.sma"},
      {"a.sma", "b.sma", "-o", "c.sma"},
      {"a.sma", "-o"},
      {"-o", "x", "-o", "y", "a"},
  };
  for (const auto& arguments : cases) {
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments);
    EXPECT_TRUE(run.err.starts_with("quorvane-cli: ")) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Cli, HelpAndVersion) {
  const CliRun help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quorvane-cli INPUT -o OUTPUT\n")) << help.out;
  const CliRun version = run_cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("quorvane-cli ") + QUORVANE_VERSION + "\n");
}

}  // namespace
