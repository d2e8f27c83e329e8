// What quorvane-cli says about each file, end to end through the real binary:
// --check, --dry-run, --json, -q and -v on small trees, the exit statuses, the
// shape of its messages, and standard input.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/files/temp_folder.h"

#ifndef _WIN32
#include <unistd.h>

#include "tests/files/posix_system.h"
#endif

namespace {

using namespace testing_cli;
using namespace testing_files;
namespace fs = std::filesystem;

// The UTF-8 signature, as tables below build their bytes with it.
std::string signature() {
  return "\xEF\xBB\xBF";
}

// One file of a tree, and what each report says of it.
struct Sample {
  std::string name;
  std::string bytes;
  std::string check;    // the --check line after the name, empty when in form
  std::string dry_run;  // the --dry-run line after the name
  std::string json;     // the --check --json object from "status" on, up to "warnings"
};

std::vector<Sample> samples() {
  return {
      {"a-in-form.sma", signature() + "a\r\nb\r\n", "", ": already in form (CRLF 2, LF 0, CR 0)",
       R"("status":"in_form","encoding":"UTF-8","line_breaks":{"crlf":2,"lf":0,"cr":0},"size_before":9,)"
       R"("size_after":9,"reasons":[])"},
      {"b-lf.sma", "a\nb\n", ":1:1: error: not in form: no signature, LF line breaks (2)",
       ": would be recoded (CRLF 0, LF 2, CR 0)",
       R"("status":"would_recode","encoding":"UTF-8","line_breaks":{"crlf":0,"lf":2,"cr":0},"size_before":4,)"
       R"("size_after":9,"reasons":["no signature","LF line breaks"])"},
      {"c-signed-mixed.sma", signature() + "ab\r\ncd\nx\r",
       ":2:3: error: not in form: LF line breaks (1), lone CR line breaks (1)",
       ": would be recoded (CRLF 1, LF 1, CR 1)",
       R"("status":"would_recode","encoding":"UTF-8","line_breaks":{"crlf":1,"lf":1,"cr":1},"size_before":12,)"
       R"("size_after":14,"reasons":["LF line breaks","lone CR line breaks"])"},
      {"d-lone-cr.sma", signature() + "x\ry", ":1:2: error: not in form: lone CR line breaks (1)",
       ": would be recoded (CRLF 0, LF 0, CR 1)",
       R"("status":"would_recode","encoding":"UTF-8","line_breaks":{"crlf":0,"lf":0,"cr":1},"size_before":6,)"
       R"("size_after":7,"reasons":["lone CR line breaks"])"},
      {"e-empty.sma", "", ":1:1: error: not in form: no signature", ": would be recoded (CRLF 0, LF 0, CR 0)",
       R"("status":"would_recode","encoding":"UTF-8","line_breaks":{"crlf":0,"lf":0,"cr":0},"size_before":0,)"
       R"("size_after":3,"reasons":["no signature"])"},
  };
}

// A JSON string as the tool writes one: a path's backslashes doubled.
std::string json_text(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

class Report : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "t");
    for (const Sample& sample : samples()) write_bytes(folder / ("t/" + sample.name), sample.bytes);
  }
  [[nodiscard]] std::string tree() const { return utf8_name(folder / "t"); }
  // As the tool prints a name it found: with the system's own separators.
  [[nodiscard]] std::string at(std::string_view name) const {
    fs::path path = folder / "t" / fs::path(name);
    return utf8_name(path.make_preferred());
  }
  void make_all_in_form() const {
    for (const Sample& sample : samples()) write_bytes(folder / ("t/" + sample.name), signature() + "x\r\n");
  }

  TempFolder folder;
};

TEST_F(Report, CheckGivesOneLineWithTheReasonsAtTheFirstOffendingPlace) {
  const CliRun run = run_cli({"--check", tree()});
  EXPECT_EQ(run.status, 1) << run.err;
  std::string expected;
  for (const Sample& sample : samples())
    if (!sample.check.empty()) expected += at(sample.name) + sample.check + "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.summary, "1 in form, 4 would be recoded, 0 failed\n");
  for (const Sample& sample : samples()) EXPECT_EQ(read_bytes(folder / ("t/" + sample.name)), sample.bytes);

  // The lines that fail the check are its errors: -q keeps them, and drops the summary.
  const CliRun quiet = run_cli({"--check", "-q", tree()});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, expected);
  EXPECT_EQ(quiet.err + quiet.summary, "");
}

TEST_F(Report, DryRunAndVerboseGiveEveryFileWithItsLineBreaks) {
  std::string would;
  std::string did;
  for (const Sample& sample : samples()) {
    would += at(sample.name) + sample.dry_run + "\n";
    std::string done = sample.dry_run;
    if (done.starts_with(": would be recoded")) done.replace(0, 18, ": recoded");
    did += at(sample.name) + done + "\n";
  }
  const CliRun dry = run_cli({"--dry-run", tree()});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, would);
  EXPECT_EQ(dry.summary, "4 would be recoded, 1 already in form, 0 failed\n");
  EXPECT_EQ(read_bytes(folder / "t/b-lf.sma"), "a\nb\n");

  const CliRun quiet = run_cli({"--dry-run", "-q", tree()});
  EXPECT_EQ(quiet.out + quiet.err + quiet.summary, "");

  const CliRun verbose = run_cli({"--verbose", tree()});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out, did);
  EXPECT_EQ(verbose.summary, "4 recoded, 1 already in form, 0 failed\n");
  EXPECT_EQ(read_bytes(folder / "t/b-lf.sma"), signature() + "a\r\nb\r\n");

  // Without -v a run that succeeds says nothing on standard output.
  const CliRun plain = run_cli({tree()});
  EXPECT_EQ(plain.out + plain.err, "");
  EXPECT_EQ(plain.summary, "0 recoded, 5 already in form, 0 failed\n");
}

TEST_F(Report, JsonGivesOneObjectPerFileThenTheSummaryAndNothingElse) {
  // windows-1252, with words enough for detection to be sure of it.
  write_bytes(folder / "t/f-bad.sma",
              "ok\ncaf\xE9: \xC9t\xE9 d\xE9j\xE0 l\xE0, \xE0 c\xF4t\xE9 de l'\xE9l\xE8ve pr\xE9"
              "f\xE9r\xE9\n");
  const CliRun run = run_cli({"--check", "--json", tree(), utf8_name(folder / "missing.sma")});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err + run.summary, "");
  std::string expected;
  for (const Sample& sample : samples()) {
    expected += "{\"type\":\"file\",\"path\":" + json_text(at(sample.name)) + "," + sample.json +
                ",\"warnings\":[],\"error\":null,\"skipped\":null,\"sure\":null,\"candidates\":[]}\n";
  }
  const std::string lines = run.out;
  ASSERT_TRUE(lines.starts_with(expected)) << lines;
  const std::string bad =
      "{\"type\":\"file\",\"path\":" + json_text(at("f-bad.sma")) +
      ",\"status\":\"failed\",\"encoding\":\"UTF-8\",\"line_breaks\":null,\"size_before\":48,"
      "\"size_after\":null,\"reasons\":[],\"warnings\":[],\"error\":{\"message\":\"not UTF-8 "
      "(byte 0xE9 at offset 6); it looks like windows-1252";
  EXPECT_TRUE(lines.substr(expected.size()).starts_with(bad)) << lines;
  // The refusal's hint comes from detection, which the object gives too.
  EXPECT_NE(lines.find("\"line\":2,\"column\":4,\"byte\":6,\"samples\":[]},\"skipped\":null,\"sure\":true,"
                       "\"candidates\":[{\"name\":\"windows-1252\",\"sure\":true},{\"name\":\"windows-1250\","
                       "\"sure\":false}"),
            std::string::npos)
      << lines;
  const std::string missing =
      "{\"type\":\"file\",\"path\":" + json_text(utf8_name(folder / "missing.sma")) +
      ",\"status\":\"failed\",\"encoding\":null,\"line_breaks\":null,\"size_before\":null,"
      "\"size_after\":null,\"reasons\":[],\"warnings\":[],\"error\":{\"message\":\"Cannot "
      "open file ";
  EXPECT_NE(lines.find(missing), std::string::npos) << lines;
  EXPECT_TRUE(
      lines.ends_with("{\"type\":\"summary\",\"recoded\":0,\"would_recode\":4,\"in_form\":1,\"failed\":2,"
                      "\"unreadable\":1,\"skipped\":0,\"excluded\":0,\"ignored\":0,\"exit_status\":3}\n"))
      << lines;
}

TEST_F(Report, JsonOfARealRunGivesWhatWasWritten) {
  const CliRun run = run_cli({"--json", "-j", "3", tree()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected;
  for (const Sample& sample : samples()) {
    std::string json = sample.json;
    if (json.starts_with("\"status\":\"would_recode\"")) json.replace(10, 12, "recoded");
    expected += "{\"type\":\"file\",\"path\":" + json_text(at(sample.name)) + "," + json +
                ",\"warnings\":[],\"error\":null,\"skipped\":null,\"sure\":null,\"candidates\":[]}\n";
  }
  expected +=
      "{\"type\":\"summary\",\"recoded\":4,\"would_recode\":0,\"in_form\":1,\"failed\":0,\"unreadable\":0,"
      "\"skipped\":0,\"excluded\":0,\"ignored\":0,\"exit_status\":0}\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(read_bytes(folder / "t/e-empty.sma"), signature());
}

struct StatusCase {
  std::string what;
  std::vector<std::string> options;
  std::string extra_file;  // added to the tree, with these bytes
  std::string extra_bytes;
  bool all_in_form = false;
  int status = 0;
};

// Under --check: 0 in form, 1 some would be recoded, 3 some could not be read
// or decoded (whatever else holds); otherwise 0 or 1.
TEST_F(Report, ExitStatusesSayWhatTheRunFound) {
  const StatusCase cases[] = {
      {"check, all in form", {"--check"}, "", "", true, 0},
      {"check, some out of form", {"--check"}, "", "", false, 1},
      {"check, not UTF-8", {"--check"}, "z.sma", "\xFF", true, 3},
      {"check, not UTF-8 among files out of form", {"--check"}, "z.sma", "\xFF", false, 3},
      {"check, signed UTF-8 asked for as windows-1251",
       {"--check", "--from", "windows-1251"},
       "",
       "",
       true,
       0},
      {"dry run, some to recode", {"--dry-run"}, "", "", false, 0},
      {"dry run, not UTF-8", {"--dry-run"}, "z.sma", "\xFF", false, 1},
      {"recode, not UTF-8", {}, "z.sma", "\xFF", false, 1},
      {"recode", {"--json"}, "", "", false, 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.all_in_form) make_all_in_form();
    if (!c.extra_file.empty()) write_bytes(folder / ("t/" + c.extra_file), c.extra_bytes);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(tree());
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (!c.extra_file.empty()) fs::remove(folder / ("t/" + c.extra_file));
  }
  EXPECT_EQ(run_cli({"--check", utf8_name(folder / "missing.sma")}).status, 3);
  EXPECT_EQ(run_cli({"--check", "--json", "-"}).status, 1);  // an empty input has no signature
  EXPECT_EQ(run_cli({"-", tree()}).status, 2);
  EXPECT_EQ(run_cli({"--json", "--output=", "-"}).status, 2);
  EXPECT_EQ(run_cli({"--json", "-"}).status, 2);  // standard output carries the text
}

// Read in another encoding, a file is "not UTF-8", and its breaks are counted
// in that encoding's own units.
TEST(ReportEncodings, ReasonsAndCountsOfFilesReadInOtherEncodings) {
  TempFolder folder;
  write_bytes(folder / "cp.sma", "\xCF\xF0\xE8\xE2\xE5\xF2\r\n\n");
  write_bytes(folder / "utf16.sma", std::string("\xFF\xFE"
                                                "a\0\r\0\n\0\r\0\x0A\x0D\n\0",
                                                14));
  const CliRun check = run_cli({"--check", "--from", "windows-1251", utf8_name(folder / "cp.sma")});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, utf8_name(folder / "cp.sma") +
                           ":1:1: error: not in form: not UTF-8, no signature, LF line breaks (1)\n");
  const CliRun dry = run_cli({"-n", "--from", "auto", utf8_name(folder / "utf16.sma")});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            utf8_name(folder / "utf16.sma") + ": would be recoded from UTF-16LE (CRLF 1, LF 1, CR 1)\n");
  const CliRun json = run_cli({"--json", "-n", "--from", "cp1251", utf8_name(folder / "cp.sma")});
  EXPECT_NE(
      json.out.find(R"("encoding":"windows-1251","line_breaks":{"crlf":1,"lf":1,"cr":0},"size_before":9,)"
                    R"("size_after":19,"reasons":["not UTF-8","no signature","LF line breaks"])"),
      std::string::npos)
      << json.out;
}

// Under --from auto each file object says what detection made of it: sure or
// not, and its candidates best first, only the first of a sure one sure.
TEST(ReportDetection, JsonGivesDetectionsCandidatesAndWhetherItIsSure) {
  TempFolder folder;
  // Russian words in windows-1251, enough of them for detection to be sure.
  write_bytes(folder / "a-sure.sma",
              "// \xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xDD\xF2\xEE \xEF\xEB\xE0\xE3\xE8\xED \xE4\xEB\xFF "
              "\xF1\xE5\xF0\xE2\xE5\xF0\xE0 \xE8 \xE5\xE3\xEE \xE8\xE3\xF0\xEE\xEA\xEE\xE2.\r\n");
  // Two letters: Cyrillic, Greek or Chinese alike.
  write_bytes(folder / "b-unsure.sma", "x = \"\xC4\xE5\"\r\n");
  write_bytes(folder / "c-utf8.sma", "// caf\xC3\xA9\r\n");
  const CliRun run = run_cli({"--json", "-n", "--from", "auto", utf8_name(folder / "a-sure.sma"),
                              utf8_name(folder / "b-unsure.sma"), utf8_name(folder / "c-utf8.sma")});
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> split;
    std::istringstream stream(run.out);
    for (std::string line; std::getline(stream, line);) split.push_back(line);
    return split;
  }();
  ASSERT_EQ(lines.size(), 4U) << run.out;
  const auto detection_of = [](const std::string& line) { return line.substr(line.find(",\"sure\":")); };
  EXPECT_TRUE(detection_of(lines[0]).starts_with(
      R"(,"sure":true,"candidates":[{"name":"windows-1251","sure":true},{"name":")"))
      << lines[0];
  EXPECT_EQ(detection_of(lines[0]).find(R"("sure":true)", detection_of(lines[0]).find('}')),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("status":"failed")"), std::string::npos) << lines[1];
  EXPECT_TRUE(detection_of(lines[1]).starts_with(R"(,"sure":false,"candidates":[{"name":")")) << lines[1];
  EXPECT_EQ(detection_of(lines[1]).find(R"("sure":true)"), std::string::npos) << lines[1];
  EXPECT_NE(detection_of(lines[1]).find(R"(},{"name":")"), std::string::npos) << lines[1];
  EXPECT_EQ(detection_of(lines[2]), R"(,"sure":true,"candidates":[{"name":"UTF-8","sure":true}]})");
}

// Standard input to standard output, on every system: the test gives an empty
// one on Windows, a pipe on Linux.
TEST(ReportStandardInput, ADashReadsStandardInputWhole) {
  TempFolder folder;
  CliRun run = run_cli({"-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, signature());
  EXPECT_EQ(run.summary, "1 recoded, 0 already in form, 0 failed\n");

  run = run_cli({"-", "-o", utf8_name(folder / "out.sma")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_bytes(folder / "out.sma"), signature());

  run = run_cli({"--check", "-"});
  EXPECT_EQ(run.out, "-:1:1: error: not in form: no signature\n");
#ifndef _WIN32
  run = run_cli({"-v", "-"}, "printf 'a\\nb\\r\\xc3\\xa9' |");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, signature() + "a\r\nb\r\n\xC3\xA9");
  EXPECT_EQ(run.err, "-: recoded (CRLF 0, LF 1, CR 1)\n");

  // Nothing reaches standard output from an input that is not well-formed.
  run = run_cli({"-"}, "{ printf 'x = 1\\n%.0s' {1..100000}; printf '\\xff'; } |");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("-:100001:1: error: not UTF-8 (byte 0xFF at offset 600000)")) << run.err;
#endif
}

#ifndef _WIN32
// A folder that the walk cannot read fails alone, and the walk goes on.
TEST_F(Report, AnUnreadableFolderFailsAloneWithTheSystemsReason) {
  fs::create_directories(folder / "t/locked");
  write_bytes(folder / "t/locked/x.sma", "x\n");
  fs::permissions(folder / "t/locked", fs::perms::none);
  std::string runner;
  const TestUser user;
  if (::geteuid() == 0) {
    if (!user.available()) GTEST_SKIP() << user.why_not();
    runner = "setpriv --reuid=" + std::to_string(user.uid()) + " --regid=" + std::to_string(user.gid()) +
             " --clear-groups";
  }
  make_all_in_form();
  const CliRun run = run_cli({"--check", tree()}, runner);
  fs::permissions(folder / "t/locked", fs::perms::owner_all);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            at("locked") + ": error: Cannot open file \"" + at("locked") + "\". Permission denied\n");
  EXPECT_EQ(run.summary, "5 in form, 0 would be recoded, 1 failed\n");
}
#endif

}  // namespace
