// quorvane-cli end to end: the real binary on fixtures and generated files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "scripttext/files/file_names.h"
#include "scripttext/script/script_file.h"
#include "tests/cli/cli_run.h"
#include "tests/files/system_errors.h"
#include "tests/files/temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "tests/files/posix_system.h"
#endif

namespace {

using namespace scripttext;
using namespace testing_files;
using namespace testing_cli;
namespace fs = std::filesystem;

// Joins a fixture's name to QUORVANE_FIXTURES, which is read as UTF-8 so that a folder with a
// non-ASCII name works on Windows too. Subfolders are reached by joining again, as
// encoding_fixture does.
fs::path fixture(std::string_view name) {
  return path_from_utf8(QUORVANE_FIXTURES) / name;
}

// What the program's Open followed by Recode and save would write.
std::string recoded_by_the_core(const fs::path& file) {
  // Loading gives UTF-16 text and saving turns it back into bytes, so the result holds the
  // signature and the CRLF breaks that the tool's output must have. A file that is not UTF-8
  // throws here, so this suits good fixtures; for the others there is refusal_of_the_core.
  const std::u16string text = LoadFromFile(file, TUTF8Encoding::UTF8());
  // Saving may hand over the text in several pieces, so the sink appends them and keeps the whole
  // output in memory for comparison.
  struct Sink final : ByteSink {
    std::string bytes;
    void write(std::string_view piece) override { bytes.append(piece); }
  } sink;
  SaveToStream(sink, text, TUTF8Encoding::UTF8());
  return sink.bytes;
}

// How the tool begins to refuse a file that is not text in `encoding`: where
// the core's loading places the fault, compiler-style.
std::string refusal_of_the_core(const fs::path& file, const EncodingCandidate& encoding = {}) {
  // The text is thrown away, as the call is made for its exception. The default candidate reads as
  // UTF-8, which is what the tool does without --from. The path goes along beside the bytes, which
  // read_bytes has already taken from the file.
  try {
    (void)LoadFromStream(read_bytes(file), encoding, file);
  } catch (const EEncodingError& error) {
    const EncodingFault& fault = error.fault();
    // A byte prints as four characters, 0xCF say, and the terminator makes five, so eight are
    // enough.
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(fault.byte));
    return utf8_name(file) + ":" + std::to_string(fault.position.line) + ":" +
           std::to_string(fault.position.column) + ": error: not " + fault.encoding + " (byte " + byte +
           " at offset " + std::to_string(fault.byte_offset) + ")";
  }
  // Reached when the core loads the file without a fault. No message of the tool begins like this,
  // so a test that expected a refusal fails and shows these words.
  return "(no error)";
}

// Splits at LF and drops it, so "a\nb\n" gives two lines and no empty third one, while a last line
// without a break still counts. Empty text gives no lines, so tests check the size before they
// index.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tool's own lines, without the sample lines indented under a refusal.
std::vector<std::string> messages_of(const std::string& err) {
  std::vector<std::string> messages;
  for (const std::string& line : lines_of(err)) {
    if (!line.starts_with("  ")) messages.push_back(line);
  }
  return messages;
}

// The refusal's head, and a hint after it.
testing::AssertionResult is_refusal(const std::string& message, const std::string& head) {
  // The "; " must follow the head directly, so a refusal that stops after the byte offset, without
  // advice, does not pass. What the advice says is left to the tests that compare it in full.
  if (message.starts_with(head + "; ")) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << message << "\" is not a refusal beginning \"" << head << "\"";
}

// Each of these is valid UTF-8, so the core can load it and work out the expected bytes. The last
// one is in its final form already and must come through unchanged.
const char* const good_fixtures[] = {"lf_only.sma", "mixed_breaks.sma", "already_recoded.sma"};

TEST(Cli, OutputOptionWritesWhatLoadingAndSavingWould) {
  TempFolder folder;
  for (const char* name : good_fixtures) {
    // The output takes the whole input name plus .out, for example lf_only.sma.out, so the three
    // outputs stay apart in one folder.
    const fs::path output = folder / (std::string(name) + ".out");
    const CliRun run = run_cli({utf8_name(fixture(name)), "-o", utf8_name(output)});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    // The expected bytes are computed from the fixture itself, which -o must leave alone.
    EXPECT_EQ(read_bytes(output), recoded_by_the_core(fixture(name))) << name;
  }
  // Spelled out once, so that the core and the tool cannot agree on a mistake.
  EXPECT_EQ(read_bytes(folder / "mixed_breaks.sma.out"),
            "\xEF\xBB\xBF// mixed\r\nnew a = 1\r\nnew b = 2\r\nnew c = 3\r\n\r\nnew d = 4\r\n\r\n"
            "printf(\"\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE\")");
  // One entry for each fixture means that no temporary file stays behind beside the outputs.
  EXPECT_EQ(folder.entries().size(), std::size(good_fixtures));
}

TEST(Cli, RecodesInPlaceAndLeavesFinishedFilesAlone) {
  TempFolder folder;
  std::vector<std::string> arguments;
  for (const char* name : good_fixtures) {
    fs::copy_file(fixture(name), folder / name);
    arguments.push_back(utf8_name(folder / name));
  }
  // A thousand days back is far outside the resolution of any file system's clock, so a rewrite in
  // this run could not end up with the same time by chance.
  const fs::file_time_type old_time =
      fs::last_write_time(folder / "already_recoded.sma") - std::chrono::hours(24 * 1000);
  fs::last_write_time(folder / "already_recoded.sma", old_time);
  // Only looked at: it may be read-only.
  fs::permissions(folder / "already_recoded.sma", fs::perms(0444));

  const CliRun run = run_cli(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  // run_cli has moved the summary line out of err, so an empty string means that there was no
  // warning or error.
  EXPECT_EQ(run.err, "");
  for (const char* name : good_fixtures) {
    EXPECT_EQ(read_bytes(folder / name), recoded_by_the_core(fixture(name))) << name;
  }
  // Together with the loop above, this shows that recoding a finished file gives the same bytes.
  // The time below then shows that the tool did not write those bytes over again.
  EXPECT_EQ(read_bytes(folder / "already_recoded.sma"), read_bytes(fixture("already_recoded.sma")));
  EXPECT_EQ(fs::last_write_time(folder / "already_recoded.sma"), old_time);
  EXPECT_EQ(folder.entries().size(), std::size(good_fixtures));
}

TEST(Cli, ABadFileAmongGoodOnesFailsAloneAndIsLeftUntouched) {
  TempFolder folder;
  // Two good files stand around two that are not UTF-8. The missing.sma named in the run is left
  // out on purpose, to fail at opening while the others fail at reading.
  for (const char* name : {"lf_only.sma", "cp1251.sma", "utf16le.sma", "mixed_breaks.sma"}) {
    fs::copy_file(fixture(name), folder / name);
  }
  const CliRun run = run_cli({utf8_name(folder / "lf_only.sma"), utf8_name(folder / "cp1251.sma"),
                              utf8_name(folder / "missing.sma"), utf8_name(folder / "utf16le.sma"),
                              utf8_name(folder / "mixed_breaks.sma")});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> messages = messages_of(run.err);
  // Three of the five paths fail: cp1251, missing and utf16le, in the order of the command line.
  // The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(messages.size(), 3u) << run.err;
  EXPECT_TRUE(is_refusal(messages[0], refusal_of_the_core(folder / "cp1251.sma")));
  EXPECT_EQ(messages[1], utf8_name(folder / "missing.sma") +
                             ": error: " + open_error(folder / "missing.sma", kNoSuchFile));
  EXPECT_TRUE(is_refusal(messages[2], refusal_of_the_core(folder / "utf16le.sma")));
  EXPECT_EQ(read_bytes(folder / "cp1251.sma"), read_bytes(fixture("cp1251.sma")));
  EXPECT_EQ(read_bytes(folder / "utf16le.sma"), read_bytes(fixture("utf16le.sma")));
  // The last good file comes after every failure, so its result shows that a failure does not end
  // the run.
  EXPECT_EQ(read_bytes(folder / "lf_only.sma"), recoded_by_the_core(fixture("lf_only.sma")));
  EXPECT_EQ(read_bytes(folder / "mixed_breaks.sma"), recoded_by_the_core(fixture("mixed_breaks.sma")));
  // Four files went in and four remain: the missing one was not created, and no temporary file is
  // left.
  EXPECT_EQ(folder.entries().size(), 4u);
}

// Files of several pieces: breaks, characters and faults cut by the piece edges.
TEST(Cli, LargeFilesMatchTheCoreAcrossPieceEdges) {
  // 1048576 bytes, the size in which the tool reads. If that size changes, this number must
  // follow, or the cuts made below no longer fall on the edges.
  constexpr std::size_t piece = 1 << 20;
  TempFolder folder;
  std::string lines;
  // The repeated text mixes a lone CR, a lone LF, CRLF, two-byte letters and a four-byte
  // character. It runs over three pieces, so several edges fall inside it.
  while (lines.size() < 3 * piece)
    lines += "// строка\rnew x = 1\n\r\r\nconst y[] = \"\xF0\x9F\x98\x80\"\r\n";
  // A CR as the last byte of the first piece.
  const std::string body = lines.substr(0, piece - 1) + "\r" + lines.substr(piece - 1);
  // The signature and the letters take 3 + 1048576 bytes, so the first edge falls among the
  // letters and the first CRLF starts at offset 1048579. What needs changing comes later, in the
  // body, and the tool must then still write the unchanged start.
  const std::string signed_body = "\xEF\xBB\xBF" + std::string(piece, 'a') + "\r\n" + body;

  write_bytes(folder / "plain.sma", body);
  write_bytes(folder / "signed.sma", signed_body);  // unchanged for the whole first piece
  // The lead is 3 + 1048576 + 2 bytes, so cutting at 2 * piece + 5 keeps exactly one piece of the
  // body, which ends in its lone CR. The byte 0xC0, which occurs nowhere in valid UTF-8, then
  // stands at offset 2097157, in the third piece, after much good text.
  write_bytes(folder / "bad.sma", signed_body.substr(0, 2 * piece + 5) + "\xC0" + signed_body);
  const std::string bad_before = read_bytes(folder / "bad.sma");

  const CliRun run = run_cli(
      {utf8_name(folder / "plain.sma"), utf8_name(folder / "signed.sma"), utf8_name(folder / "bad.sma")});
  EXPECT_EQ(run.status, 1);
  // The good files print nothing, so the whole of standard error is this refusal. Its line, column
  // and offset must count across the earlier pieces, as the core counts over the whole text.
  EXPECT_TRUE(is_refusal(run.err, refusal_of_the_core(folder / "bad.sma")));
  // Written after the run, so the tool cannot have touched it. It holds the original bytes again,
  // since plain.sma has been recoded in place by now.
  write_bytes(folder / "expected.sma", body);
  EXPECT_EQ(read_bytes(folder / "plain.sma"), recoded_by_the_core(folder / "expected.sma"));
  write_bytes(folder / "expected.sma", signed_body);
  EXPECT_EQ(read_bytes(folder / "signed.sma"), recoded_by_the_core(folder / "expected.sma"));
  EXPECT_EQ(read_bytes(folder / "bad.sma"), bad_before);
}

TEST(Cli, FailedSavesKeepTheOldOutput) {
  TempFolder folder;
  const std::string input = utf8_name(fixture("lf_only.sma"));
  // Recognisable contents of a known length, so that a truncated or partly overwritten file would
  // show in the comparison at the end.
  write_bytes(folder / "old.sma", std::string(5000, 'o'));
  fs::permissions(folder / "old.sma", fs::perms(0444));  // read-only on Windows too
  fs::create_directory(folder / "folder.sma");

  CliRun run = run_cli({input, "-o", utf8_name(folder / "old.sma")});
  EXPECT_EQ(run.status, 1);
  // The message opens with the input's name even though the output is at fault; create_error
  // supplies the part about the output.
  EXPECT_EQ(run.err, input + ": error: " + create_error(folder / "old.sma", kAccessDenied) + "\n");
  run = run_cli({input, "-o", utf8_name(folder / "folder.sma")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, input + ": error: " + create_error(folder / "folder.sma", kIsFolder) + "\n");

  EXPECT_EQ(read_bytes(folder / "old.sma"), std::string(5000, 'o'));
  // Both attempts leave the folder as it was, with no temporary file from either of them.
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"folder.sma", "old.sma"}));
}

#ifndef _WIN32
TEST(Cli, AFileSizeLimitFailsTheWriteWithoutKillingTheTool) {
  TempFolder folder;
  write_bytes(folder / "old.sma", std::string(5000, 'o'));
  std::string big;
  while (big.size() < 100000) big += "line\n";
  write_bytes(folder / "big.sma", big);

  // In bash, ulimit -f counts blocks of 1024 bytes, so the tool may write 20480 bytes to a file,
  // while the recoded text is over 100000. Going past the limit raises SIGXFSZ, which ends a
  // process by default.
  const CliRun run =
      run_cli({utf8_name(folder / "big.sma"), "-o", utf8_name(folder / "old.sma")}, "ulimit -f 20;");
  // A tool killed by the signal would come back from bash as 128 plus the signal's number. Status
  // 1 means that it survived and reported the failed write itself.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            utf8_name(folder / "big.sma") + ": error: " + write_error(folder / "old.sma", EFBIG) + "\n");
  // The new text had already been partly written when the limit struck, so the old bytes can only
  // be whole if that text went somewhere else first.
  EXPECT_EQ(read_bytes(folder / "old.sma"), std::string(5000, 'o'));
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"big.sma", "old.sma"}));
}

// Well-formed for more than one piece of reading (1 MiB), then not: by then a
// tool that writes as it reads would have sent the first piece on.
std::string good_then_bad() {
  // The loop fills at least 1572864 bytes, one and a half pieces, so the bad byte at the end lies
  // in the second piece.
  std::string text;
  while (text.size() < (3u << 20) / 2) text += "new x = 1 // строка\n";
  // 0xC0 starts no valid UTF-8 sequence, so the fault is at this very byte and does not depend on
  // what follows.
  return text + "\xC0\n";
}

// What a FIFO holds for a reader that does not wait.
std::string drain(int reader) {
  std::string bytes;
  char piece[4096];
  // A read that does not wait returns 0 once no writer is left, or -1 when a writer is there but
  // has sent nothing. Both end the loop, so an empty pipe gives an empty string.
  for (ssize_t got; (got = ::read(reader, piece, sizeof piece)) > 0;)
    bytes.append(piece, static_cast<std::size_t>(got));
  return bytes;
}

// Today's tool would wait for ever on a FIFO that it reads; it must not.
constexpr const char* kTimeLimit = "timeout 60";

TEST(Cli, NothingReachesAPipeOrADeviceFromAnInputThatIsNotUtf8) {
  TempFolder folder;
  write_bytes(folder / "bad.sma", good_then_bad());
  const std::string bad = utf8_name(folder / "bad.sma");
  const std::string refusal = refusal_of_the_core(folder / "bad.sma");

  const fs::path fifo = folder / "pipe.sma";
  // The checks on the pipe need no special rights, so they come before the part with the loop
  // device, which may be skipped.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader must be open before the tool starts, since opening a FIFO to write waits for a
  // reader. O_NONBLOCK lets this open succeed with no writer yet, and keeps drain from waiting
  // later.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The timeout command exits with 124 when the time runs out, so the status 1 expected below
  // cannot come from a tool that hung.
  CliRun run = run_cli({bad, "-o", utf8_name(fifo)}, kTimeLimit);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(is_refusal(run.err, refusal));
  // What the tool writes stays in the pipe while this reader is open, even after the tool has
  // ended. An empty result therefore means that nothing was sent.
  EXPECT_EQ(drain(reader), "");
  // A well-formed input gets through whole, once it is known to be.
  run = run_cli({utf8_name(fixture("lf_only.sma")), "-o", utf8_name(fifo)}, kTimeLimit);
  EXPECT_EQ(run.status, 0) << run.err;
  // Nobody reads while the tool runs, so the recoded fixture must fit in the pipe's buffer. A much
  // larger one would make the tool wait until the time limit.
  EXPECT_EQ(drain(reader), recoded_by_the_core(fixture("lf_only.sma")));
  ::close(reader);

  // The device is backed by this file, so comparing the file's bytes afterwards shows whether
  // anything was written to the device.
  const std::string old_bytes(std::size_t{64} * 1024, 'o');
  write_bytes(folder / "disk.img", old_bytes);
  const LoopDevice loop(folder / "disk.img");
  // Leaves the test here when the system cannot provide a loop device. The checks on the FIFO have
  // been made by then.
  if (!loop.available()) GTEST_SKIP() << loop.why_not();
  run = run_cli({bad, "-o", loop.device()}, kTimeLimit);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(is_refusal(run.err, refusal));
  EXPECT_EQ(read_bytes(folder / "disk.img"), old_bytes);
}

// FILE... recodes regular files only, as sed -i does: a FIFO or a device is
// refused before a byte of it is read or written.
TEST(Cli, RecodingInPlaceRefusesPipesAndDevices) {
  TempFolder folder;
  const fs::path fifo = folder / "pipe.sma";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing ever opens the other end of this FIFO, so a tool that tried to read it would wait
  // until the time limit and not give status 1.
  CliRun run = run_cli({utf8_name(fifo)}, kTimeLimit);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, utf8_name(fifo) + ": error: " + create_error(fifo, ENOTSUP) + "\n");

  // The device holds valid UTF-8 with LF breaks, which would be recoded if it were an ordinary
  // file. The refusal can therefore only come from what kind of file it is, not from its contents.
  const std::string old_bytes = "new x = 1\n" + std::string(std::size_t{64} * 1024, '\n');
  write_bytes(folder / "disk.img", old_bytes);
  const LoopDevice loop(folder / "disk.img");
  if (!loop.available()) GTEST_SKIP() << loop.why_not();
  run = run_cli({loop.device()}, kTimeLimit);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, loop.device() + ": error: " + create_error(loop.device(), ENOTSUP) + "\n");
  EXPECT_EQ(read_bytes(folder / "disk.img"), old_bytes);
}

// As root, with fs.protected_symlinks: another user's link in a sticky folder
// that everyone may write, leading to root's private file, is not followed.
TEST(Cli, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  // A second user, and below it the kernel setting, are both needed for the case to arise at all.
  // Where either is unavailable the test is skipped, not failed.
  const TestUser user;
  if (!user.available()) GTEST_SKIP() << user.why_not();
  const ProtectedSymlinks protection;
  if (!protection.available()) GTEST_SKIP() << protection.why_not();
  TempFolder folder;
  fs::create_directory(folder / "shared");
  // The sticky bit together with write permission for everyone is what makes the kernel's rule on
  // links apply to this folder, as it does to /tmp.
  fs::permissions(folder / "shared", fs::perms(01777));
  const fs::path secret = folder / "secret.sma";
  write_bytes(secret, "root's own");
  fs::permissions(secret, fs::perms(0600));
  const fs::path link = folder / "shared" / "x.sma";
  fs::create_symlink(secret, link);
  // lchown gives away the link itself; chown would follow it and give away the secret file. The
  // link's owner now differs from both the folder's owner and the user running the tool, which is
  // when the kernel refuses to follow it.
  ASSERT_EQ(::lchown(link.c_str(), user.uid(), user.gid()), 0);

  const CliRun run = run_cli({utf8_name(fixture("lf_only.sma")), "-o", utf8_name(link)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, utf8_name(fixture("lf_only.sma")) + ": error: " + create_error(link, EACCES) + "\n");
  // The contents and the mode of the target are both checked, as a save that went through the link
  // could have changed either one.
  EXPECT_EQ(read_bytes(secret), "root's own");
  EXPECT_EQ(permission_bits(secret), 0600u);
  // Still a link, so the tool did not get round the refusal by putting a new file in the link's
  // place.
  EXPECT_TRUE(fs::is_symlink(link));
}

// The tool reads from a pipe that the test feeds, and is stopped by a signal
// while its temporary file exists beside the output, named or not. Even
// SIGKILL leaves nothing: the file gets its name only at commit.
class InterruptedSave : public testing::TestWithParam<int> {};

// Starts the tool without a shell between, so the pid returned is the tool's own and a signal sent
// to it reaches the tool directly. The pipe's reading end becomes its standard input, which it
// opens by the name /dev/stdin.
[[nodiscard]] pid_t start_cli_reading(int input, const fs::path& output) {
  const pid_t child = ::fork();
  // The parent leaves here with the child's pid, or with -1 when fork fails, which the caller's
  // assertion catches. What follows runs in the child and ends in execl or _exit.
  if (child != 0) return child;
  // As a shell starts a command: signals at their defaults, none held back.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal_number, SIG_DFL);
  // The set of blocked signals survives exec, as ignored signals do. Without this, a test runner
  // that holds one back would leave the child deaf to the signal under test.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  // Output goes to /dev/null, to keep the tool's messages out of the test's own. On failure _exit
  // leaves at once, without running the exit handlers copied from the test program; 126 and 127
  // are the statuses a shell gives for a command it cannot run or find.
  if (::dup2(input, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
  ::execl(QUORVANE_CLI, QUORVANE_CLI, "/dev/stdin", "-o", output.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// A temporary file without a name shows only among the child's descriptors,
// as "<folder>/#<inode> (deleted)".
[[nodiscard]] bool holds_file_without_name(pid_t child, const TempFolder& folder) {
  // Linux lists a process's open descriptors here as links. On a system without /proc the
  // iteration below ends at once and the answer is false.
  const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
  // Takes the error when the child has already exited, so that the loop is empty instead of
  // throwing.
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator(descriptors, gone)) {
    // A descriptor may be closed between listing it and reading its link. The target is then empty
    // and matches nothing.
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    // The kernel gives the resolved path, so the temporary folder's own path must be free of
    // symbolic links for the beginning to match. The ending tells such a file from an ordinary
    // one.
    if (target.starts_with((folder.path() / "#").string()) && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// Polls until the tool has a temporary file in either form, for 3000 rounds of 10 ms, about 30
// seconds. False means that the time ran out or that the tool ended first.
[[nodiscard]] bool wait_for_temporary_file(const TempFolder& folder, pid_t child) {
  for (int waited = 0; waited < 3000; ++waited) {
    for (const std::string& name : folder.entries()) {
      // The named form: a hidden file beside the output, with the output's name and a suffix of
      // its own. If the tool's naming changes, this prefix must change too.
      if (name.starts_with(".out.sma.qv-")) return true;
    }
    if (holds_file_without_name(child, folder)) return true;
    // A child that has ended will make no file any more, so waiting on would only use up the time.
    if (::waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The exit status, or -1 when the child is still there after a minute.
[[nodiscard]] int wait_briefly(pid_t child) {
  // 6000 rounds of 10 ms make the minute. WNOHANG keeps each call from blocking, so a tool that
  // ignores its signal is noticed and killed below instead of hanging the whole test run.
  for (int waited = 0; waited < 6000; ++waited) {
    int status = 0;
    // The raw status of waitpid is returned, not an exit code, so the caller can tell a death by
    // signal from an ordinary exit with WIFSIGNALED and WTERMSIG.
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

TEST_P(InterruptedSave, LeavesNoTemporaryFile) {
  const int signal_number = GetParam();
  TempFolder folder;
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t child = start_cli_reading(input[0], folder / "out.sma");
  ASSERT_GT(child, 0);
  ::close(input[0]);
  // More than one piece of reading: the first is written while the tool waits for the rest.
  std::string text;
  while (text.size() < (2u << 20)) text += "new x = 1 // строка\n";
  // If the tool dies early, writing to the pipe raises SIGPIPE, which would end the test program.
  // Ignored, it turns into a failed write. That works because the parent has closed its own
  // reading end; while it was open, the write would block instead.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // The write waits whenever the pipe is full. With Linux's usual 65536 bytes of pipe, the end of
  // the loop means that the tool has taken at least 2097152 - 65536 = 2031616 bytes, well past its
  // first piece.
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t written = ::write(input[1], rest.data(), rest.size());
    if (written <= 0) break;
    // A write may take less than it was offered, so the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  std::signal(SIGPIPE, previous);
  // The result is kept and asserted only after the child has been signalled and waited for, so a
  // failure here does not leave a process running.
  const bool started = wait_for_temporary_file(folder, child);
  ::kill(child, signal_number);
  // The writing end stays open until the tool is gone. Closing it sooner could let the tool see
  // the end of its input and finish the save before the signal arrives.
  const int status = wait_briefly(child);
  ::close(input[1]);

  ASSERT_TRUE(started) << "the tool made no temporary file";
  // The tool must die of the signal itself. Catching it, tidying up and leaving with an ordinary
  // exit status would fail here, since a shell could then not tell that the command was
  // interrupted.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), signal_number);
  // Neither the output nor a temporary file: the save was cut short before its commit, so out.sma
  // must not exist, not even in part.
  EXPECT_EQ(folder.entries(), std::set<std::string>{});
}

// One run for each way of stopping the tool. SIGKILL cannot be caught, so there the tool gets no
// chance to clean up. The generator names the runs after the signals, INT or TERM for example,
// instead of by number.
INSTANTIATE_TEST_SUITE_P(Cli, InterruptedSave, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });
#endif

// In this folder, a .sma file holds the legacy bytes, and an .expected file beside it holds the
// same text in UTF-8.
fs::path encoding_fixture(const std::string& name) {
  return fixture("encodings") / name;
}

// What Open with that encoding, followed by Recode and save, would write.
std::string recoded_by_the_core_as(const fs::path& file, const EncodingCandidate& encoding) {
  // Unlike recoded_by_the_core, this takes the encoding from the caller, so it also serves for
  // mixed and repaired text and for bytes that are not UTF-8. The path is passed only beside the
  // bytes.
  const std::u16string text = LoadFromStream(read_bytes(file), encoding, file);
  struct Sink final : ByteSink {
    std::string bytes;
    void write(std::string_view piece) override { bytes.append(piece); }
  } sink;
  SaveToStream(sink, text, TUTF8Encoding::UTF8());
  return sink.bytes;
}

TEST(Cli, FromReadsTheInputInThatEncoding) {
  TempFolder folder;
  for (const TextEncoding encoding : all_encodings()) {
    // UTF-8 needs no --from and has its own tests above.
    if (encoding == TextEncoding::utf8) continue;
    // The UTF-16 fixtures are named after their byte-order mark, utf-16le-mark for example, and
    // not after the encoding alone, so their names are worked out separately.
    const bool utf16 = encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be;
    const std::string name(encoding_name(encoding));
    const std::string stem =
        utf16 ? (encoding == TextEncoding::utf16le ? "utf-16le-mark" : "utf-16be-mark") : name;
    const fs::path output = folder / (name + ".out");
    const CliRun run =
        run_cli({"--from", name, utf8_name(encoding_fixture(stem + ".sma")), "-o", utf8_name(output)});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    // The .expected file goes through the core as well, so its own line breaks and signature need
    // not be in the final form; what counts is that the text is the same.
    EXPECT_EQ(read_bytes(output), recoded_by_the_core(encoding_fixture(stem + ".expected"))) << name;
  }
}

// A tree recoded from its code page, and recoded again the same way, keeps
// what the first run wrote: the signature marks what is already UTF-8.
TEST(Cli, FromACodePageTwiceInPlaceRecodesOnce) {
  TempFolder folder;
  const fs::path file = folder / "windows-1251.sma";
  fs::copy_file(encoding_fixture("windows-1251.sma"), file);
  // The second run is given the same page for a file that now holds UTF-8. Taken at its word, it
  // would read the bytes D0 9F of one Cyrillic letter as two letters and encode the text twice.
  for (int run_number = 1; run_number <= 2; ++run_number) {
    const CliRun run = run_cli({"--from", "windows-1251", utf8_name(file)});
    EXPECT_EQ(run.status, 0) << "run " << run_number << ": " << run.err;
    EXPECT_EQ(read_bytes(file), recoded_by_the_core(encoding_fixture("windows-1251.expected")))
        << "run " << run_number;
  }
}

TEST(Cli, AnEmptyFileGivesTheSignatureAloneWhateverItIsReadAs) {
  TempFolder folder;
  write_bytes(folder / "empty.sma", "");
  // The first mode has no --from at all. The others cover detection, a single-byte page, UTF-16
  // without a mark and a mixed form, so that no way of reading stumbles over having no bytes.
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--from", "auto"}, {"--from", "windows-1251"}, {"--from", "UTF-16BE"}, {"--from", "UTF-8+cp1252"}};
  for (const auto& mode : modes) {
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {utf8_name(folder / "empty.sma"), "-o", utf8_name(folder / "out.sma")});
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(mode) << ": " << run.err;
    // Three bytes, with no line break added. The output is the same file each time, so later
    // rounds also replace an existing one.
    EXPECT_EQ(read_bytes(folder / "out.sma"), "\xEF\xBB\xBF") << testing::PrintToString(mode);
  }
}

struct FromCase {
  // Whole arguments, because --from and its value may be two words or one joined by an equals
  // sign.
  std::vector<std::string> from;
  std::string fixture;
  EncodingCandidate encoding;
};

TEST(Cli, FromTakesAliasesAndTheFormsOfMixedAndRepairedText) {
  // Pairs what a user may type with the candidate it must mean: other spellings and letter case,
  // blanks around the name, plain utf-16 for a file with a little-endian mark, and the two
  // compound forms with a plus sign or parentheses.
  const FromCase cases[] = {
      {{"--from", "CP1251"}, "windows-1251.sma", {TextEncoding::windows_1251}},
      {{"--from= win-1251 "}, "windows-1251.sma", {TextEncoding::windows_1251}},
      {{"--from", "sjis"}, "Shift_JIS.sma", {TextEncoding::shift_jis}},
      {{"--from", "utf-16"}, "utf-16le-mark.sma", {TextEncoding::utf16le}},
      {{"--from", "UTF-8+windows-1252"},
       "mixed-utf8-windows-1252.sma",
       {TextEncoding::windows_1252, EncodingCandidate::Kind::utf8_mixed}},
      {{"--from", "UTF-8(windows-1251)"},
       "double-encoded-windows-1251.sma",
       {TextEncoding::windows_1251, EncodingCandidate::Kind::utf8_repaired}},
  };
  TempFolder folder;
  for (const FromCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.from));
    // windows-1251.sma is used by two of the cases, and the first has already recoded the copy, so
    // the original bytes must be put back.
    fs::copy_file(encoding_fixture(c.fixture), folder / c.fixture, fs::copy_options::overwrite_existing);
    std::vector<std::string> arguments = c.from;
    arguments.push_back(utf8_name(folder / c.fixture));
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The expected text is made from the untouched fixture, since the copy in the folder has been
    // recoded by this point.
    EXPECT_EQ(read_bytes(folder / c.fixture),
              recoded_by_the_core_as(encoding_fixture(c.fixture), c.encoding));
  }
  // A repaired text is what its maker meant.
  EXPECT_EQ(read_bytes(folder / "double-encoded-windows-1251.sma"),
            recoded_by_the_core(encoding_fixture("double-encoded-windows-1251.expected")));
}

// register_plugin("Привет") and a line break, in each of the encodings below.
constexpr std::u16string_view kPrivetLine = u"register_plugin(\"Привет\")";

// Puts the byte-order mark first and then two bytes for each UTF-16 unit, so a character outside
// the Basic Multilingual Plane takes its two surrogates one after the other. The letter U+041F
// becomes 04 1F in big-endian order and 1F 04 in little-endian.
std::string utf16_bytes(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// A folder of scripts in many encodings, recoded from the one code page that
// the legacy ones are in: those in Unicode are read as what they are, each
// with a warning that says why and how to force the page.
TEST(Cli, FromALegacyPageReadsScriptsInUnicodeAsWhatTheyAre) {
  TempFolder folder;
  const std::string utf8_line = utf8_from_utf16(kPrivetLine);
  // Listed in the order of their names, which is also the order in which a walked folder is
  // reported, so the warnings below can be compared as one string.
  const std::pair<std::string, std::string> files[] = {
      {"ascii.sma", "new x\n"},
      {"cp1251.sma", "register_plugin(\"\xCF\xF0\xE8\xE2\xE5\xF2\")\n"},
      {"signed.sma", "\xEF\xBB\xBF" + utf8_line + "\n"},
      {"utf16be.sma", utf16_bytes(std::u16string(kPrivetLine) + u"\n", true)},
      {"utf16le.sma", utf16_bytes(std::u16string(kPrivetLine) + u"\r\n", false)},
      {"utf8.sma", utf8_line + "\n"},
  };
  fs::create_directories(folder / "t");
  for (const auto& [name, bytes] : files) write_bytes(folder / "t" / name, bytes);
  const CliRun run = run_cli({"--from", "windows-1251", utf8_name(folder / "t")});
  EXPECT_EQ(run.status, 0) << run.err;
  // Builds the whole line for one file. The name gets the system's own separators, because the
  // tool found the file by walking the folder.
  const auto warning = [&](const std::string& name, const std::string& read_as, const std::string& why) {
    return utf8_name((folder / "t" / name).make_preferred()) + ": warning: read as " + read_as +
           ", not windows-1251: " + why + "; to read it as windows-1251, use --from 'windows-1251!'\n";
  };
  // Two files bring no warning. Plain ASCII reads the same in either encoding, and in cp1251.sma
  // the byte CF is followed by F0, which cannot continue a UTF-8 sequence, so the page named is
  // the right one.
  EXPECT_EQ(run.err, warning("signed.sma", "UTF-8", "it starts with a UTF-8 signature") +
                         warning("utf16be.sma", "UTF-16BE", "it starts with a UTF-16 byte-order mark") +
                         warning("utf16le.sma", "UTF-16LE", "it starts with a UTF-16 byte-order mark") +
                         warning("utf8.sma", "UTF-8", "it is valid UTF-8"));
  EXPECT_EQ(run.summary, "6 recoded, 0 already in form, 0 failed\n");
  EXPECT_EQ(read_bytes(folder / "t/ascii.sma"), "\xEF\xBB\xBFnew x\r\n");
  for (const auto& [name, bytes] : files) {
    // The ASCII file holds another text and is compared above. The other five start as different
    // bytes of one line and must end up identical, whether their break was LF or CRLF.
    if (name == "ascii.sma") continue;
    EXPECT_EQ(read_bytes(folder / "t" / name), "\xEF\xBB\xBF" + utf8_line + "\r\n") << name;
  }

  // Run again over the tree it recoded, it finds every file in form and says nothing.
  const CliRun again = run_cli({"--from", "windows-1251", utf8_name(folder / "t")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.summary, "0 recoded, 6 already in form, 0 failed\n");

  // Forced, the page is what a file is read as, whatever it looks like.
  write_bytes(folder / "utf8.sma", utf8_line + "\n");
  // The ! turns off the check that overruled the page in the first run, and the warning with it.
  const CliRun forced = run_cli({"--from", "windows-1251!", utf8_name(folder / "utf8.sma")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.err, "");
  // Loading has already turned the break into CRLF, so the signature is all that must be put
  // before the text to get the file's bytes.
  EXPECT_EQ(read_bytes(folder / "utf8.sma"),
            "\xEF\xBB\xBF" +
                utf8_from_utf16(LoadFromStream(utf8_line + "\n", {TextEncoding::windows_1251}, "s.sma")));
  // The first letter is D0 9F in UTF-8. Read as windows-1251, D0 is U+0420 and 9F is U+045F, which
  // are written as D0 A0 and D1 9F.
  EXPECT_NE(read_bytes(folder / "utf8.sma").find("(\"\xD0\xA0\xD1\x9F"), std::string::npos);  // "Рџ"
}

// A signature over legacy bytes vouches for UTF-8 that is not there: the file
// fails, and what the refusal advises must read it, not be overruled again.
TEST(Cli, ASignedFileThatIsNotUtf8IsRefusedWithAdviceThatWorks) {
  TempFolder folder;
  const std::string bytes = "\xEF\xBB\xBF// \xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0\r\n";
  write_bytes(folder / "f.sma", bytes);
  const CliRun named = run_cli({"--from", "windows-1251", utf8_name(folder / "f.sma")});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(read_bytes(folder / "f.sma"), bytes);
  const std::vector<std::string> lines = lines_of(named.err);
  // The refusal is looked for in the second line of standard error, so there must be at least two
  // before it is indexed.
  ASSERT_GE(lines.size(), 2u) << named.err;
  // The signature takes offsets 0 to 2 and the slashes and the space 3 to 5, so the first legacy
  // byte is at 6. The fault is in UTF-8, not in the page that was named, because the signature
  // decided how the file was read.
  EXPECT_NE(lines[1].find("error: not UTF-8 (byte 0xCF at offset 6)"), std::string::npos) << lines[1];
  // The advice has two shapes: a list of candidates to choose from, or the page itself when the
  // tool is sure. In both the ! must appear, as the plain name was what had just been overruled.
  EXPECT_TRUE(lines[1].ends_with(", and a ! after it:") ||
              lines[1].find("'windows-1251!'") != std::string::npos)
      << lines[1];

  const CliRun forced = run_cli({"--from", "windows-1251!", utf8_name(folder / "f.sma")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The signature stands there once. Read as windows-1251, its three bytes would have put three
  // stray characters before the slashes, so even a forced page must set it aside.
  EXPECT_EQ(read_bytes(folder / "f.sma"),
            "\xEF\xBB\xBF// \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
            "\xD0\xBC\xD0\xB8\xD1\x80\r\n");  // "Привет, мир"
}

// UTF-8+page keeps what is UTF-8: a file that is UTF-8 throughout is plain
// UTF-8, in form when it is, and left as it was.
TEST(Cli, FromUtf8AndAPageLeavesAFileInFormAsItIs) {
  TempFolder folder;
  const std::string in_form = "\xEF\xBB\xBF// caf\xC3\xA9\r\n";
  write_bytes(folder / "in-form.sma", in_form);
  // As in the test of recoding in place, an old time shows up any rewrite, even one with identical
  // bytes.
  const fs::file_time_type old_time =
      fs::last_write_time(folder / "in-form.sma") - std::chrono::hours(24 * 1000);
  fs::last_write_time(folder / "in-form.sma", old_time);
  const CliRun check =
      run_cli({"--check", "--from", "UTF-8+windows-1252", utf8_name(folder / "in-form.sma")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "");
  EXPECT_EQ(check.summary, "1 in form, 0 would be recoded, 0 failed\n");

  // The same letter twice, once as the UTF-8 pair C3 A9 and once as the windows-1252 byte E9. A
  // line break follows E9, so it cannot be taken for the start of a UTF-8 sequence.
  write_bytes(folder / "mixed.sma", "// caf\xC3\xA9 caf\xE9\n");
  const CliRun run = run_cli({"-v", "--from", "UTF-8+windows-1252", utf8_name(folder / "in-form.sma"),
                              utf8_name(folder / "mixed.sma")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The counts describe the breaks found in the input, so the recoded file reports one LF although
  // its output has CRLF. The finished file is not said to be read in the mixed form, as nothing in
  // it needed the page.
  EXPECT_EQ(run.out, utf8_name(folder / "in-form.sma") + ": already in form (CRLF 1, LF 0, CR 0)\n" +
                         utf8_name(folder / "mixed.sma") +
                         ": recoded from UTF-8+windows-1252 (CRLF 0, LF 1, CR 0)\n");
  EXPECT_EQ(read_bytes(folder / "in-form.sma"), in_form);
  EXPECT_EQ(fs::last_write_time(folder / "in-form.sma"), old_time);
  // Both spellings of the letter have come together as C3 A9; the one that was UTF-8 already was
  // not encoded a second time.
  EXPECT_EQ(read_bytes(folder / "mixed.sma"), "\xEF\xBB\xBF// caf\xC3\xA9 caf\xC3\xA9\r\n");
}

struct Refusal {
  std::vector<std::string> options;
  std::string fixture;
  // The encoding that the head says the file is not in. Left empty it means UTF-8, which is also
  // what the tool names when auto finds no sure answer.
  EncodingCandidate read_as;
  std::string hint;  // everything after the head, sample lines included
};

TEST(Cli, ARefusalSaysWhereAndWhatToTryAndWritesNothing) {
  const Refusal cases[] = {
      {{},
       "windows-1251.sma",
       {},
       "; it looks like windows-1251 (sure); to recode it, use --from windows-1251 or --from auto\n"},
      {{},
       "utf-16le-mark.sma",
       {},
       "; it looks like UTF-16LE (sure); to recode it, use --from UTF-16LE or --from auto\n"},
      {{"--from", "auto"},
       "mixed-utf8-windows-1252.sma",
       {},
       "; it may be UTF-8+windows-1252, UTF-8+IBM866 or UTF-8+windows-1256 (not sure); to recode it, use "
       "--from "
       "with the one that reads it right:\n"
       "  line 3 as UTF-8+windows-1252: \"// Begrüßung für neue Spieler, Größe des Menüs\"\n"
       "  line 3 as UTF-8+IBM866: \"// Begr№▀ung f№r neue Spieler, GrЎ▀e des Men№s\"\n"
       "  line 3 as UTF-8+windows-1256: \"// Begrüكung für neue Spieler, Grِكe des Menüs\"\n"},
      {{"--from", "windows-1253"},
       "windows-1251.sma",
       {TextEncoding::windows_1253},
       "; it looks like windows-1251 (sure); to recode it, use --from windows-1251 or --from auto\n"},
      {{"--from", "windows-1251"}, "windows-1251-undefined-byte.sma", {TextEncoding::windows_1251}, ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.fixture);
    // The same refusal is expected with and without -o, each time in a fresh folder, so that an
    // output left by one round cannot hide in the other.
    for (const bool in_place : {false, true}) {
      TempFolder folder;
      const fs::path input = folder / c.fixture;
      fs::copy_file(encoding_fixture(c.fixture), input);
      std::vector<std::string> arguments = c.options;
      arguments.push_back(utf8_name(input));
      if (!in_place) arguments.insert(arguments.end(), {"-o", utf8_name(folder / "out.sma")});
      const CliRun run = run_cli(arguments);
      EXPECT_EQ(run.status, 1);
      // Worked out from the copy and not from the fixture, because the message carries the path
      // that was given to the tool.
      const std::string head = refusal_of_the_core(input, c.read_as);
      if (c.hint.empty()) {
        // An empty hint means that the case does not fix what follows the head, so the beginning
        // alone is compared.
        EXPECT_TRUE(run.err.starts_with(head)) << run.err;
      } else {
        EXPECT_EQ(run.err, head + c.hint);
      }
      EXPECT_EQ(read_bytes(input), read_bytes(encoding_fixture(c.fixture)));
      // No out.sma and no temporary file: the refusal comes before anything is given a name in the
      // folder.
      EXPECT_EQ(folder.entries(), std::set<std::string>{c.fixture});
    }
  }
  // Where the fixture's maker put the undefined byte.
  EXPECT_EQ(
      refusal_of_the_core(encoding_fixture("windows-1251-undefined-byte.sma"), {TextEncoding::windows_1251}),
      utf8_name(encoding_fixture("windows-1251-undefined-byte.sma")) +
          ":11:58: error: not windows-1251 (byte 0x98 at offset 256)");
}

TEST(Cli, UnsureCandidatesAreShownReadingTheFirstLineWhereTheyDiffer) {
  TempFolder folder;
  // The first line is plain ASCII and reads the same in the candidates shown, so it would not help
  // anyone to choose. The second has two bytes above 0x7F, where they part.
  write_bytes(folder / "f.sma", "new x\r\n// caf\xE9 na\xEFve\r\n");
  const CliRun run = run_cli({"--from", "auto", utf8_name(folder / "f.sma")});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = lines_of(run.err);
  // Checked before the first lines are indexed. The exact number is asserted further down, after
  // the headline has had a chance to fail with a clearer message.
  ASSERT_GE(lines.size(), 3u) << run.err;
  EXPECT_TRUE(lines[0].starts_with(refusal_of_the_core(folder / "f.sma") + "; it may be windows-1252, "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" (not sure); to recode it, use --from with the one that reads it right:"))
      << lines[0];
  // Three readings, each different from the others.
  ASSERT_EQ(lines.size(), 4u) << run.err;
  EXPECT_EQ(lines[1], "  line 2 as windows-1252: \"// café naïve\"");
  // Cutting at the colon drops the names of the encodings, which differ anyway, so the readings
  // themselves are what is compared.
  EXPECT_NE(lines[2].substr(lines[2].find(": ")), lines[3].substr(lines[3].find(": ")));
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("  line 2 as ")) << lines[i];
    EXPECT_NE(lines[i].substr(lines[i].find(": ")), ": \"// café naïve\"") << lines[i];
  }
  EXPECT_EQ(read_bytes(folder / "f.sma"), "new x\r\n// caf\xE9 na\xEFve\r\n");
}

// Under --from auto, a file is recoded when it is UTF-8, has a UTF-16 mark,
// or is surely (or in every candidate alike) in one encoding. Symbols alone
// are in no encoding surely: KOI8-R reads a © as a box.
TEST(Cli, AutoRecodesWhatItIsSureOfAndWarnsOfTextEncodedTwice) {
  TempFolder folder;
  const std::pair<std::string, EncodingCandidate> recoded[] = {
      {"windows-1251.sma", {TextEncoding::windows_1251}},
      {"gb18030.sma", {TextEncoding::gb18030}},
      {"utf-16be-mark.sma", {TextEncoding::utf16be}},
      {"double-encoded-windows-1251.sma", {}},
  };
  std::vector<std::string> arguments = {"--from", "auto"};
  for (const auto& [name, encoding] : recoded) {
    fs::copy_file(encoding_fixture(name), folder / name);
    arguments.push_back(utf8_name(folder / name));
  }
  fs::copy_file(fixture("lf_only.sma"), folder / "lf_only.sma");
  arguments.push_back(utf8_name(folder / "lf_only.sma"));

  const CliRun run = run_cli(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            utf8_name(folder / "double-encoded-windows-1251.sma") +
                ": warning: read as the UTF-8 it is, though its text looks encoded twice; to undo that, use "
                "--from 'UTF-8(windows-1251)'\n");
  for (const auto& [name, encoding] : recoded) {
    EXPECT_EQ(read_bytes(folder / name), recoded_by_the_core_as(encoding_fixture(name), encoding)) << name;
  }
  EXPECT_EQ(read_bytes(folder / "lf_only.sma"), recoded_by_the_core(fixture("lf_only.sma")));
}

// Copies of `unit` until they fill `size` units.
template <typename Char>
std::basic_string<Char> repeated(std::basic_string_view<Char> unit, std::size_t size) {
  std::basic_string<Char> text;
  while (text.size() < size) text.append(unit);
  return text;
}
std::string repeated(std::string_view unit, std::size_t size) {
  return repeated<char>(unit, size);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// Far less memory than holding a large file takes: only reading it in pieces gets through.
CliRun run_in_little_memory(const std::vector<std::string>& arguments) {
  return run_cli(arguments, "ulimit -d 12288;");
}
#else
// Windows has no such limit, and AddressSanitizer's shadow memory alone is far
// beyond it: the reports are still checked, the memory only by the other builds.
CliRun run_in_little_memory(const std::vector<std::string>& arguments) {
  return run_cli(arguments);
}
#endif

// Files larger than detection holds whole are decided on their first bytes and
// read in pieces, with the report a whole-file look would give. Below the
// memory limit of the run, only reading in pieces gets through them.
TEST(Cli, AutoReadsLargeFilesInPiecesAndReportsAsForSmallOnes) {
  constexpr std::size_t kLarge = std::size_t{12} << 20;
  const std::string legacy = read_bytes(encoding_fixture("windows-1251.sma"));
  const std::string twice = read_bytes(encoding_fixture("double-encoded-windows-1251.sma"));
  const std::u16string utf16_text = repeated<char16_t>(u"// Привет, игрок\r\nnew x = 1\n", kLarge / 2);
  struct Large {
    std::string name;
    std::string bytes;
    EncodingCandidate read_as;
    std::string warning;
  };
  const Large cases[] = {
      {"windows-1251.sma", repeated(legacy, kLarge), {TextEncoding::windows_1251}, ""},
      {"utf-8.sma", repeated("// Привет, игрок\nnew x = 1\n", kLarge), {}, ""},
      {"utf-16le.sma", utf16_bytes(utf16_text, false), {TextEncoding::utf16le}, ""},
      {"twice.sma",
       repeated(twice, kLarge),
       {},
       "\"warnings\":[\"read as the UTF-8 it is, though its text looks encoded twice; to undo that, use "
       "--from 'UTF-8(windows-1251)'\"]"},
  };
  for (const Large& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_bytes(folder / c.name, c.bytes);
    const std::string expected = recoded_by_the_core_as(folder / c.name, c.read_as);
    const CliRun run = run_in_little_memory({"--from", "auto", "--json", utf8_name(folder / c.name)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.warning.empty() ? "\"warnings\":[]" : c.warning), std::string::npos) << run.out;
    const std::string named = "\"encoding\":\"" + candidate_name(c.read_as) + "\"";
    EXPECT_NE(run.out.find(named), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.warning.empty() ? "\"sure\":true" : "\"sure\":false"), std::string::npos)
        << run.out;
    EXPECT_TRUE(read_bytes(folder / c.name) == expected);
  }
}

// A large file whose first bytes detection is sure of, but whose rest does
// not decode in that page, fails as naming the page would: nothing is written.
TEST(Cli, AutoRefusesALargeFileWhoseTailIsNotInThePageItsHeadIsSureOf) {
  const std::string legacy = read_bytes(encoding_fixture("windows-1251.sma"));
  const std::string bytes = repeated(legacy, std::size_t{6} << 20) + "// \x98\r\n" + legacy;
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place);
    TempFolder folder;
    const fs::path input = folder / "tail.sma";
    write_bytes(input, bytes);
    std::vector<std::string> arguments = {"--from", "auto", utf8_name(input)};
    if (!in_place) arguments.insert(arguments.end(), {"-o", utf8_name(folder / "out.sma")});
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, 1);
    const std::string head = refusal_of_the_core(input, {TextEncoding::windows_1251});
    EXPECT_TRUE(run.err.starts_with(head + ";")) << run.err;
    EXPECT_TRUE(read_bytes(input) == bytes);
    EXPECT_EQ(folder.entries(), std::set<std::string>{"tail.sma"});
  }
}

// A large file that begins as UTF-8 and turns out not to be is looked at
// whole, as a small one is: detection on all of it decides.
TEST(Cli, AutoLooksAtALargeFileWholeWhenItIsNoUtf8AfterAll) {
  TempFolder folder;
  const std::string bytes = repeated("// Привет, игрок\nnew x = 1\n", std::size_t{6} << 20) + "// caf\xE9\n";
  write_bytes(folder / "f.sma", bytes);
  const ScriptOpening opening = examine_script_bytes(bytes);
  ASSERT_FALSE(opening.at_once);
  const CliRun run =
      run_cli({"--from", "auto", utf8_name(folder / "f.sma"), "-o", utf8_name(folder / "out.sma")});
  if (opening.detection.sure) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_bytes(folder / "out.sma") ==
                recoded_by_the_core_as(folder / "f.sma", opening.detection.candidates.front()));
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(refusal_of_the_core(folder / "f.sma"))) << run.err;
    EXPECT_FALSE(fs::exists(folder / "out.sma"));
  }
}

#ifndef _WIN32
// A name and a line of the file may hold anything; the terminal gets no
// control character from either.
TEST(Cli, NoControlCharacterFromAFileReachesTheTerminal) {
  TempFolder folder;
  const std::string name = "evil\x1B]0;title\x07\x9B.sma";
  write_bytes(folder / name, "// \x1B[2J caf\xE9 na\xEFve\n");
  const CliRun run = run_cli({"--from", "auto", utf8_name(folder / name)});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::ranges::none_of(run.err, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7F;
  })) << run.err;
  EXPECT_NE(run.err.find("evil\\u{001B}]0;title\\u{0007}\\x9B.sma\":1:12: error: not UTF-8"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\"// \\u{001B}[2J café naïve\""), std::string::npos) << run.err;
}
#endif

// Names in Cyrillic, CJK and beyond the Basic Multilingual Plane, on the
// command line and in messages, which go out as UTF-8 bytes.
TEST(Cli, NonAsciiNamesAndMessages) {
  TempFolder folder;
  const std::string input = "Плагин 插件 😀.sma";
  fs::copy_file(fixture("mixed_breaks.sma"), folder / input);
  fs::copy_file(fixture("lf_only.sma"), folder / "в месте.sma");

  // Input and output names both go through the command line here; the next run puts such a name
  // into a message.
  CliRun run = run_cli({utf8_name(folder / input), "-o", utf8_name(folder / "выход 出力 😀.sma")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_bytes(folder / "выход 出力 😀.sma"), recoded_by_the_core(fixture("mixed_breaks.sma")));

  run = run_cli({utf8_name(folder / "в месте.sma"), utf8_name(folder / "нет 😀.sma")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_bytes(folder / "в месте.sma"), recoded_by_the_core(fixture("lf_only.sma")));
  EXPECT_EQ(run.err, utf8_name(folder / "нет 😀.sma") +
                         ": error: " + open_error(folder / "нет 😀.sma", kNoSuchFile) + "\n");
  EXPECT_EQ(folder.entries(), (std::set<std::string>{input, "в месте.sma", "выход 出力 😀.sma"}));
}

TEST(Cli, TheNullDeviceTakesTheOutput) {
  const CliRun run = run_cli({utf8_name(fixture("lf_only.sma")), "-o", kNullDevice});
  EXPECT_EQ(run.status, 0) << run.err;
  // Joined, the two strings need a single check: neither output nor a message may appear.
  EXPECT_EQ(run.out + run.err, "");
}

// A tree as plugin authors keep one: scripts at several levels, a repository's
// own folder, hidden folders, a link to a folder elsewhere, other files.
class Tree : public testing::Test {
 protected:
  // Leaves three scripts that a walk should find, one in form and two not, each of those with its
  // own kind of line break. The rest is there to be passed over.
  void SetUp() override {
    for (const char* sub : {"t/sub", "t/.git", "t/.hidden", "elsewhere"})
      fs::create_directories(folder / sub);
    write_bytes(folder / "t/b.sma", "b\n");
    // In form already, with its extension in capitals, so the walk must ignore letter case. The
    // literal is split because a hex escape takes in as many hex digits as follow, and the letter
    // a is one.
    write_bytes(folder / "t/a.SMA",
                "\xEF\xBB\xBF"
                "a\r\n");
    write_bytes(folder / "t/sub/c.inc", "c\r");
    write_bytes(folder / "t/notes.txt", "n\n");
    for (const char* skipped : {"t/.git/d.sma", "t/.hidden/e.sma", "elsewhere/f.sma"}) {
      write_bytes(folder / skipped, "x\n");
    }
#ifndef _WIN32
    // The target is relative to the link's own folder, so from t it leads up and into elsewhere. A
    // walk that followed it would recode f.sma.
    fs::create_directory_symlink("../elsewhere", folder / "t/link");
#endif
  }
  [[nodiscard]] std::string tree() const {
    return utf8_name(folder / "t");
  }
  // As the tool prints it: with the system's own separators.
  [[nodiscard]] std::string at(std::string_view name) const {
    // The walk prints native separators, so an expected name with a slash, such as sub/c.inc, must
    // be converted on Windows.
    fs::path path = folder / "t" / fs::path(name);
    return utf8_name(path.make_preferred());
  }

  // GoogleTest makes a new fixture object for each test, so each one starts with a folder of its
  // own and may change the tree freely.
  TempFolder folder;
};

TEST_F(Tree, ChecksAWalkedTreeInNameOrderAndExitsByWhatItFound) {
  const CliRun dirty = run_cli({"--check", tree()});
  EXPECT_EQ(dirty.status, 1) << dirty.err;
  // The file in form is not mentioned, and the other two come in the order of their names. The
  // place is 1:1 because the complaint is about the file as a whole.
  EXPECT_EQ(dirty.out, at("b.sma") + ":1:1: error: not in form: no signature, LF line breaks (1)\n" +
                           at("sub/c.inc") +
                           ":1:1: error: not in form: no signature, lone CR line breaks (1)\n");
  EXPECT_EQ(dirty.summary, "1 in form, 2 would be recoded, 0 failed\n");
  EXPECT_EQ(read_bytes(folder / "t/b.sma"), "b\n");

  // With -q even the summary is gone, so it is checked along with the two streams.
  const CliRun recoded = run_cli({"-q", tree()});
  EXPECT_EQ(recoded.status, 0) << recoded.err;
  EXPECT_EQ(recoded.out + recoded.err + recoded.summary, "");
  EXPECT_EQ(read_bytes(folder / "t/sub/c.inc"),
            "\xEF\xBB\xBF"
            "c\r\n");
  for (const char* skipped : {"t/.git/d.sma", "t/.hidden/e.sma", "elsewhere/f.sma"}) {
    EXPECT_EQ(read_bytes(folder / skipped), "x\n") << skipped;
  }
  EXPECT_EQ(read_bytes(folder / "t/notes.txt"), "n\n");
  // The recoded tree now passes the check that failed at the start, which ties the two modes to
  // the same idea of what is in form.
  EXPECT_EQ(run_cli({"-c", tree()}).status, 0);

  // FF occurs nowhere in UTF-8, so this file cannot be checked at all. That gives status 3, apart
  // from the 1 for files that were read and found not in form.
  write_bytes(folder / "t/sub/bad.sma", "\xFF\n");
  const CliRun unreadable = run_cli({"-c", tree()});
  EXPECT_EQ(unreadable.status, 3);
  EXPECT_EQ(unreadable.summary, "3 in form, 0 would be recoded, 1 failed\n");
  EXPECT_TRUE(unreadable.err.starts_with(at("sub/bad.sma") + ":1:1: error: not UTF-8 ")) << unreadable.err;
}

TEST_F(Tree, ExtensionsChangeTheWalkButNotWhatIsNamed) {
  // The list replaces the usual extensions: a.SMA drops out of the walk, while b.sma is checked
  // because it is named. TXT also finds notes.txt, and the blank after the comma does no harm.
  const CliRun run = run_cli({"--check", "--ext", "TXT, inc", tree(), at("b.sma")});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string lf = ":1:1: error: not in form: no signature, LF line breaks (1)\n";
  // The files from the tree come first and b.sma last, as the order of the arguments comes before
  // the order of names.
  EXPECT_EQ(run.out, at("notes.txt") + lf + at("sub/c.inc") +
                         ":1:1: error: not in form: no signature, lone CR line breaks (1)\n" + at("b.sma") +
                         lf);
}

TEST_F(Tree, DryRunSaysWhatWouldBeDoneAndWritesNothing) {
  const CliRun run = run_cli({"-n", tree()});
  // Unlike --check, a dry run counts files that need recoding as success.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, at("a.SMA") + ": already in form (CRLF 1, LF 0, CR 0)\n" + at("b.sma") +
                         ": would be recoded (CRLF 0, LF 1, CR 0)\n" + at("sub/c.inc") +
                         ": would be recoded (CRLF 0, LF 0, CR 1)\n");
  EXPECT_EQ(run.summary, "2 would be recoded, 1 already in form, 0 failed\n");
  EXPECT_EQ(read_bytes(folder / "t/b.sma"), "b\n");
}

TEST_F(Tree, VerboseNamesEachFileAndKeepDateKeepsTheTime) {
  const fs::file_time_type old_time = fs::last_write_time(folder / "t/b.sma") - std::chrono::hours(24 * 1000);
  fs::last_write_time(folder / "t/b.sma", old_time);
  // Four jobs may finish in another order than they started, yet the lines below must come in the
  // order of the paths.
  const CliRun run = run_cli({"-v", "-k", "-j", "4", tree()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, at("a.SMA") + ": already in form (CRLF 1, LF 0, CR 0)\n" + at("b.sma") +
                         ": recoded (CRLF 0, LF 1, CR 0)\n" + at("sub/c.inc") +
                         ": recoded (CRLF 0, LF 0, CR 1)\n");
  EXPECT_EQ(run.summary, "2 recoded, 1 already in form, 0 failed\n");
  EXPECT_EQ(read_bytes(folder / "t/b.sma"),
            "\xEF\xBB\xBF"
            "b\r\n");
  // b.sma was rewritten, so its time would be new if -k had not put the old one back.
  EXPECT_EQ(fs::last_write_time(folder / "t/b.sma"), old_time);
}

// Two names of one file, on every system: the file is recoded once, whole.
// Linux writes it in place, so both names lead to the new text; Windows
// replaces the file under its first name, and the other keeps the old one.
TEST_F(Tree, TwoNamesOfOneFileAreRecodedOnce) {
  fs::create_hard_link(folder / "t/b.sma", folder / "t/sub/b2.sma");
  const CliRun run = run_cli({"-j", "2", tree()});
  EXPECT_EQ(run.status, 0) << run.err;
  // b.sma and c.inc are recoded, a.SMA is in form, and the second name of b.sma is counted apart
  // as skipped. Without that count, two jobs could work on one file at once.
  EXPECT_EQ(run.summary, "2 recoded, 1 already in form, 0 failed, 1 skipped\n") << run.err;
  EXPECT_NE(run.err.find(at("sub/b2.sma") + ": skipped: same file as " + at("b.sma") + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_bytes(folder / "t/b.sma"),
            "\xEF\xBB\xBF"
            "b\r\n");
#ifdef _WIN32
  EXPECT_EQ(read_bytes(folder / "t/sub/b2.sma"), "b\n");
#else
  EXPECT_EQ(read_bytes(folder / "t/sub/b2.sma"), read_bytes(folder / "t/b.sma"));
#endif
}

TEST_F(Tree, ParallelRunsReportInTheOrderOfThePaths) {
  for (int i = 0; i < 40; ++i) {
    // The remainder spreads the files over seven subfolders, so the order of paths differs from
    // the order in which they were made.
    const std::string name = "t/sub/" + std::to_string(i % 7) + "/" + std::to_string(i) + ".sma";
    fs::create_directories((folder / name).parent_path());
    // The 14 numbers divisible by three, from 0 to 39, get a byte that is not UTF-8 and fail. The
    // other 26 differ in length, up to 37962 bytes, so that jobs take unequal times. With the
    // three scripts of the tree, 29 files are then reported on standard output.
    write_bytes(folder / name,
                i % 3 == 0 ? std::string("\xFF\n", 2) : std::string(static_cast<std::size_t>(i) * 999, 'x'));
  }
  for (const char* mode : {"--check", "--dry-run"}) {
    // The run with one job is the pattern: whatever it prints and returns, the run with four must
    // repeat exactly.
    const CliRun one = run_cli({mode, "-v", "-j", "1", tree(), at("b.sma")});
    const CliRun four = run_cli({mode, "-v", "--jobs=4", tree(), at("b.sma")});
    EXPECT_EQ(four.status, one.status) << mode;
    EXPECT_EQ(four.out, one.out) << mode;
    EXPECT_EQ(four.err, one.err) << mode;
    // b.sma, named again after the tree, is the same file: skipped, on standard error.
    EXPECT_EQ(lines_of(one.out).size(), 40 - 14 + 3U) << one.out;
    EXPECT_NE(one.err.find(at("b.sma") + ": skipped: same file as " + at("b.sma")), std::string::npos)
        << one.err;
  }
}

#ifndef _WIN32
TEST_F(Tree, NamesWithANewlineOrAnEscapeAreShownEscaped) {
  write_bytes(folder / "t/new\nline.sma", "x\n");
  write_bytes(folder / "t/esc\x1b[2J.sma", "x\n");
  const CliRun run = run_cli({"--check", tree()});
  EXPECT_EQ(run.status, 1);
  // An empty name gives the folder with its separator at the end, so the odd names can be appended
  // in their escaped form.
  const std::string prefix = at("");
  const std::string why = ":1:1: error: not in form: no signature, LF line breaks (1)\n";
  // The quotes go around the whole path and not just the part that needed escaping.
  EXPECT_NE(run.out.find("\"" + prefix + "esc\\u{001B}[2J.sma\"" + why), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"" + prefix + "new\\nline.sma\"" + why), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  // Four files are not in form. Had the newline in the name been printed raw, there would be five
  // lines.
  EXPECT_EQ(lines_of(run.out).size(), 4U) << run.out;
}
#endif

// The files a dry run names on standard output, with "/" between names, relative to `prefix`.
[[nodiscard]] std::vector<std::string> named_in(const std::string& out, const std::string& prefix) {
  std::vector<std::string> names;
  for (std::string line : lines_of(out)) {
    line = line.substr(0, line.rfind(": "));
    if (line.starts_with(prefix)) line.erase(0, prefix.size());
    std::ranges::replace(line, '\\', '/');
    names.push_back(line);
  }
  return names;
}

struct ExcludeCase {
  std::vector<std::string> globs;
  std::vector<std::string> walked;  // in the order of the walk
  std::string left_out;             // the summary's tail under -v
};

TEST_F(Tree, ExcludeLeavesOutWhatItsGlobsMatchAndNeverWhatIsNamed) {
  for (const char* file : {"t/sub/deep/d.sma", "t/old/e.sma", "t/sub/old/f.inc", "t/sub/old.sma"}) {
    fs::create_directories((folder / file).parent_path());
    write_bytes(folder / file, "x\n");
  }
  const ExcludeCase cases[] = {
      {{},
       {"a.SMA", "b.sma", "old/e.sma", "sub/c.inc", "sub/deep/d.sma", "sub/old/f.inc", "sub/old.sma"},
       ""},
      {{"*.inc"}, {"a.SMA", "b.sma", "old/e.sma", "sub/deep/d.sma", "sub/old.sma"}, ", 2 excluded"},
      // A name at any depth, a folder's too; ending in "/", folders only; "/" anchors it.
      {{"old"}, {"a.SMA", "b.sma", "sub/c.inc", "sub/deep/d.sma", "sub/old.sma"}, ", 2 excluded"},
      {{"old*/"}, {"a.SMA", "b.sma", "sub/c.inc", "sub/deep/d.sma", "sub/old.sma"}, ", 2 excluded"},
      {{"/old"},
       {"a.SMA", "b.sma", "sub/c.inc", "sub/deep/d.sma", "sub/old/f.inc", "sub/old.sma"},
       ", 1 excluded"},
      // With "/", the whole path: * stays within a name, ** crosses names, and **/ may be none.
      {{"sub/*.sma"},
       {"a.SMA", "b.sma", "old/e.sma", "sub/c.inc", "sub/deep/d.sma", "sub/old/f.inc"},
       ", 1 excluded"},
      {{"sub/**.sma"}, {"a.SMA", "b.sma", "old/e.sma", "sub/c.inc", "sub/old/f.inc"}, ", 2 excluded"},
      {{"**/old/*"}, {"a.SMA", "b.sma", "sub/c.inc", "sub/deep/d.sma", "sub/old.sma"}, ", 2 excluded"},
      {{"s?b/d??p"},
       {"a.SMA", "b.sma", "old/e.sma", "sub/c.inc", "sub/old/f.inc", "sub/old.sma"},
       ", 1 excluded"},
      {{"*.inc", "deep", "b.*"}, {"a.SMA", "old/e.sma", "sub/old.sma"}, ", 4 excluded"},
      {{"nothing-*.sma", "t/*"},
       {"a.SMA", "b.sma", "old/e.sma", "sub/c.inc", "sub/deep/d.sma", "sub/old/f.inc", "sub/old.sma"},
       ""},
  };
  for (const ExcludeCase& c : cases) {
    std::vector<std::string> arguments = {"-n", "-v", tree()};
    for (const std::string& glob : c.globs) arguments.insert(arguments.end(), {"--exclude", glob});
    const CliRun run = run_cli(arguments);
    const std::string globs = testing::PrintToString(c.globs);
    EXPECT_EQ(run.status, 0) << globs << run.err;
    EXPECT_EQ(named_in(run.out, at("")), c.walked) << globs;
    EXPECT_TRUE(run.summary.ends_with(" 0 failed" + c.left_out + "\n")) << globs << run.summary;
  }
  // Named, a file is taken whatever the globs say; and the count is said only under -v.
  const CliRun named = run_cli({"-n", "--exclude", "*.inc", tree(), at("sub/c.inc")});
  EXPECT_EQ(named_in(named.out, at("")),
            (std::vector<std::string>{"a.SMA", "b.sma", "old/e.sma", "sub/deep/d.sma", "sub/old.sma",
                                      "sub/c.inc"}));
  EXPECT_EQ(named.summary, "5 would be recoded, 1 already in form, 0 failed\n");
}

#ifndef _WIN32
// A work tree as a plugin's repository has it: builds, backups and a
// repository nested in it that git ignores by their own rules.
class GitTree : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    git("init -q " + shell_quoted(repo().string()));
    write_bytes(repo() / ".gitignore", "build/\n*.bak.sma\n-*.sma\n/top.sma\n");
    for (const char* file :
         {"a.sma", " g h.sma", "top.sma", "build/b.sma", "sub/c.bak.sma", "sub/-e f.sma", "sub/d.sma",
          "sub/top.sma", "sub/kept.bak.sma", "nested/m.sma", "nested/n.sma", "nested/-x.sma"}) {
      fs::create_directories((repo() / file).parent_path());
      write_bytes(repo() / file, "x\n");
    }
    // git never ignores a file it tracks; a repository inside has rules of its own.
    git("-C " + shell_quoted(repo().string()) + " add -f sub/kept.bak.sma");
    git("init -q " + shell_quoted((repo() / "nested").string()));
    write_bytes(repo() / "nested/.gitignore", "n*.sma\n");
  }
  static void git(const std::string& arguments) {
    ASSERT_EQ(std::system(("git " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
  }
  [[nodiscard]] fs::path repo() const { return folder / "-my repo"; }
  // The tool run in `folder`, with no user's or system's git settings.
  [[nodiscard]] CliRun run_in_folder(std::vector<std::string> arguments) const {
    return run_cli(arguments, "cd " + shell_quoted(folder.path().string()) +
                                  " && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1");
  }

  TempFolder folder;
};

// The tree's name starts with a dash and holds a space, and so do the names
// git ignores: all of it reaches git and comes back whole.
TEST_F(GitTree, AWalkLeavesOutWhatGitIgnoresAndNoIgnoreWalksIt) {
  const std::vector<std::string> walked = {
      " g h.sma", "a.sma", "nested/-x.sma", "nested/m.sma", "sub/d.sma", "sub/kept.bak.sma", "sub/top.sma"};
  const CliRun run = run_in_folder({"-n", "-v", "--", "-my repo"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(named_in(run.out, "-my repo/"), walked);
  EXPECT_EQ(run.summary, "7 would be recoded, 0 already in form, 0 failed, 5 ignored by git\n");

  const CliRun json = run_in_folder({"-n", "--json", "--exclude", "top.sma", "--", "-my repo"});
  EXPECT_NE(json.out.find("\"excluded\":2,\"ignored\":4,"), std::string::npos) << json.out;

  const CliRun everything = run_in_folder({"-n", "-v", "--no-ignore", "--", "-my repo"});
  EXPECT_EQ(named_in(everything.out, "-my repo/"),
            (std::vector<std::string>{" g h.sma", "a.sma", "build/b.sma", "nested/-x.sma", "nested/m.sma",
                                      "nested/n.sma", "sub/-e f.sma", "sub/c.bak.sma", "sub/d.sma",
                                      "sub/kept.bak.sma", "sub/top.sma", "top.sma"}));
  EXPECT_EQ(everything.summary, "12 would be recoded, 0 already in form, 0 failed\n");
}

TEST_F(GitTree, WhatIsNamedIsTakenThoughGitIgnoresIt) {
  const CliRun files = run_in_folder({"-n", "--", "-my repo/sub/-e f.sma", "-my repo/build/b.sma"});
  EXPECT_EQ(named_in(files.out, "-my repo/"), (std::vector<std::string>{"sub/-e f.sma", "build/b.sma"}));
  // A folder that git ignores as a whole is walked whole, as it was asked for by name.
  const CliRun ignored_folder = run_in_folder({"-n", "-v", "--", "-my repo/build"});
  EXPECT_EQ(named_in(ignored_folder.out, "-my repo/"), (std::vector<std::string>{"build/b.sma"}));
  EXPECT_EQ(ignored_folder.summary, "1 would be recoded, 0 already in form, 0 failed\n");
}

TEST_F(GitTree, OutsideAWorkTreeAGitignoreIsJustAFile) {
  fs::remove_all(repo() / ".git");
  fs::remove_all(repo() / "nested");
  const CliRun run = run_in_folder({"-n", "-v", "--", "-my repo"});
  EXPECT_EQ(lines_of(run.out).size(), 9U) << run.out;
  EXPECT_EQ(run.summary, "9 would be recoded, 0 already in form, 0 failed\n");
}
#endif

// A file whose text holds U+0000, which no script does, given to the tool
// without --from ENC, and where its first NUL is.
struct BinaryCase {
  std::string what;
  std::string bytes;
  std::vector<std::string> options;
  // Both numbers count from one, while the offset below counts bytes from zero and includes a
  // signature or mark.
  std::string place;  // ":line:col"
  std::size_t offset;
  std::string encoding;  // what it was read as
};

std::vector<BinaryCase> binary_cases() {
  std::string large;
  for (int line = 0; line < 150000; ++line) large += "new x = 1\n";  // 10 bytes a line
  large += std::string("new\0 y\n", 7) + large;
  // After the mark come four units: a, a line feed, U+0000 and b. The NUL therefore starts at 2 +
  // 2 + 2 = 6 and is the first character of the second line. The zero halves of the other units
  // are not NULs.
  const std::string utf16(
      "\xFF\xFE"
      "a\0\n\0\0\0b\0",
      10);
  return {
      {"NULs alone", std::string(100, '\0'), {}, ":1:1", 0, "UTF-8"},
      {"beyond the first piece", large, {}, ":150001:4", 1500003, "UTF-8"},
      {"in form but for a NUL",
       "\xEF\xBB\xBF"
       "a\r\n" +
           std::string(1, '\0') + "\r\n",
       {},
       ":2:1",
       6,
       "UTF-8"},
      {"UTF-16 holding U+0000", utf16, {"--from", "auto"}, ":2:1", 6, "UTF-16LE"},
      {"NULs alone, detected", std::string(100, '\0'), {"--from", "auto"}, ":1:1", 0, "UTF-8"},
  };
}

// In every mode the file is refused with the place of its NUL, and nothing is written.
TEST(Cli, AFileHoldingANulIsRefusedAsBinaryDataInEveryMode) {
  struct Mode {
    std::string what;
    std::vector<std::string> options;
    // A check has its own status, 3, for a file it could not judge, while the other modes give 1
    // for a failure.
    int status;
  };
  const Mode modes[] = {
      {"in place", {}, 1},       {"to a file", {"-o", "out.sma"}, 1},
      {"check", {"--check"}, 3}, {"dry run", {"--dry-run"}, 1},
      {"json", {"--json"}, 1},   {"standard input", {"-"}, 1},
  };
  for (const BinaryCase& c : binary_cases()) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(c.what + ", " + mode.what);
      TempFolder folder;
      write_bytes(folder / "bin.sma", c.bytes);
      // Here the file is fed through a pipe, so the tool has no name for it and prints a dash. The
      // Windows run_cli takes no shell prefix, hence the skip below.
      const bool standard_input = mode.what == "standard input";
#ifdef _WIN32
      if (standard_input) continue;
#endif
      std::vector<std::string> arguments = c.options;
      for (const std::string& option : mode.options)
        arguments.push_back(option == "out.sma" ? utf8_name(folder / option) : option);
      if (!standard_input) arguments.push_back(utf8_name(folder / "bin.sma"));
      // The prefix ends in a pipe sign, so the command becomes cat, a pipe and the tool. The shell
      // returns the status of the last command in a pipeline, which is the tool.
      const CliRun run =
          run_cli(arguments
#ifndef _WIN32
                  ,
                  standard_input ? "cat " + shell_quoted(utf8_name(folder / "bin.sma")) + " |" : ""
#endif
          );
      EXPECT_EQ(run.status, mode.status) << run.out << run.err;
      const std::string name = standard_input ? "-" : utf8_name(folder / "bin.sma");
      // The advice names the encoding the file was read as, since naming it is how a user declares
      // the NULs to be text.
      const std::string message = "binary data (a NUL character at offset " + std::to_string(c.offset) +
                                  "); to take it as text, use --from " + c.encoding;
      if (mode.what == "json") {
        EXPECT_NE(run.out.find("\"status\":\"failed\",\"encoding\":\"" + c.encoding + "\""),
                  std::string::npos)
            << run.out;
        // Takes ":2:1" apart into 2 and 1, because JSON gives the line and the column as separate
        // numbers.
        const std::string place = c.place.substr(1);
        const std::string line = place.substr(0, place.find(':'));
        const std::string column = place.substr(place.find(':') + 1);
        EXPECT_NE(run.out.find("\"error\":{\"message\":\"" + message + "\",\"line\":" + line +
                               ",\"column\":" + column + ",\"byte\":" + std::to_string(c.offset) +
                               ",\"samples\":[]}"),
                  std::string::npos)
            << run.out;
      } else {
        EXPECT_EQ(run.err, name + c.place + ": error: " + message + "\n");
        EXPECT_EQ(run.out, "");
      }
      // The input is compared after each mode, as the one that works in place would have
      // overwritten it. The listing below then rules out out.sma and a temporary file.
      EXPECT_EQ(read_bytes(folder / "bin.sma"), c.bytes);
      EXPECT_EQ(folder.entries(), std::set<std::string>{"bin.sma"});
    }
  }
}

// A named encoding is the user's word that the bytes are text, NULs
// included; and in UTF-16, zero bytes are no NUL.
TEST(Cli, ANulIsTextWhenTheEncodingIsNamed) {
  // The lengths are given because each text contains zero bytes. The UTF-16LE case has a true
  // U+0000 among its units; the auto case has only the zero halves of ordinary letters, so it
  // passes without its encoding being named.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--from", "windows-1251"}, std::string("a\0\xC0\n", 4)},
      {{"--from", "UTF-8"}, std::string("a\0\n", 3)},
      {{"--from", "UTF-16LE"},
       std::string("\xFF\xFE"
                   "a\0\n\0\0\0b\0",
                   10)},
      {{"--from", "auto"},
       std::string("\xFF\xFE"
                   "a\0\n\0b\0",
                   8)},
  };
  for (const auto& [options, bytes] : cases) {
    SCOPED_TRACE(testing::PrintToString(options));
    TempFolder folder;
    write_bytes(folder / "f.sma", bytes);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {utf8_name(folder / "f.sma"), "-o", utf8_name(folder / "out.sma")});
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    // The second option is the label the core must read by. auto is no encoding, so its case uses
    // the one that its byte-order mark announces.
    EXPECT_EQ(read_bytes(folder / "out.sma"),
              recoded_by_the_core_as(folder / "f.sma",
                                     *candidate_from_label(options[1] == "auto" ? "UTF-16LE" : options[1])));
  }
}

#ifndef _WIN32
TEST(Cli, ADashIsStandardInputToStandardOutput) {
  // The shell's printf turns \n into a line feed, so the tool receives "a", a break and "b". The
  // result shows that no break is added after a last line without one.
  const CliRun run = run_cli({"-"}, "printf 'a\\nb' |");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "\xEF\xBB\xBF"
            "a\r\nb");
  const CliRun refused = run_cli({"-"}, "printf 'a\\xff' |");
  EXPECT_EQ(refused.status, 1);
  // The letter before the bad byte was good, yet it is not sent: standard output gets nothing
  // until the whole input is known to be readable.
  EXPECT_EQ(refused.out, "");
}
#endif

TEST(Cli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", "a.sma"},
      {"a.sma", "b.sma", "-o", "c.sma"},
      {"a.sma", "-o"},
      {"-o", "x", "-o", "y", "a"},
      {"a.sma", "--from"},
      {"--from", "auto", "--from=cp1251", "a.sma"},
      {"--from", "utf-32", "a.sma"},
      {"--from=UTF-8+", "a.sma"},
      {"--from", "auto!", "a.sma"},
      {"--from", "!", "a.sma"},
      {"--output=", "a.sma", "b.sma"},
      {"a.sma", "--output="},
      {"--exclude=", "dir"},
      {"--ext=", "dir"},
      {"--exclude", "", "dir"},
      {"a.sma", "-o", ""},
      {"-j", "0", "a.sma"},
      {"--jobs=many", "a.sma"},
      {"--ext", ",", "dir"},
      {"--check", "--dry-run", "a.sma"},
      {"-q", "-v", "a.sma"},
      {"-", "a.sma"},
  };
  for (const auto& arguments : cases) {
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments);
    EXPECT_TRUE(run.err.starts_with("quorvane-cli: ")) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Cli, AnUnknownEncodingIsNamedSafely) {
  const CliRun run = run_cli({"--from", "koi9\x1b[2J", "a.sma"});
  EXPECT_EQ(run.status, 2);
  // The unknown name is repeated with its escape character spelled out, so a mistyped or pasted
  // argument cannot control the terminal.
  EXPECT_EQ(lines_of(run.err).front(),
            "quorvane-cli: unknown encoding 'koi9\\u{001B}[2J' (see --list-encodings)");
}

TEST(Cli, ListEncodingsGivesEachNameWithAliasesThatFromTakes) {
  const CliRun run = run_cli({"--list-encodings"});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = lines_of(run.out);
  // One line for each encoding, in the order of all_encodings(), which the loop relies on when it
  // pairs them by index.
  ASSERT_EQ(lines.size(), all_encodings().size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string name;
    words >> name;
    EXPECT_EQ(name, encoding_name(all_encodings()[i]));
    for (std::string alias; words >> alias;) {
      // The first word is the name and the rest are aliases separated by commas, so a comma at the
      // end belongs to the list and not to the alias.
      if (alias.ends_with(',')) alias.pop_back();
      // Each alias printed must lead back to the encoding of its own line, so the list cannot
      // promise a label that --from would not take.
      EXPECT_EQ(encoding_from_label(alias), all_encodings()[i]) << alias;
    }
  }
}

// Its option lines are held to the option table by option_table_test.
TEST(Cli, HelpHasUsageAndExamplesAndVersionBothWays) {
  const CliRun help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quorvane-cli [OPTIONS] PATH...\n")) << help.out;
  EXPECT_NE(help.out.find("\nExamples:\n  quorvane-cli "), std::string::npos);
  EXPECT_EQ(run_cli({"-h"}).out, help.out);
  for (const std::string option : {"--version", "-V"}) {
    const CliRun version = run_cli({option});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quorvane-cli ") + QUORVANE_VERSION + "\n");
  }
}

}  // namespace
