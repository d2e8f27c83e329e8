// Running another program, as the tool asks git: the arguments reach it
// whole, with no shell between, and a program that fails or is not there
// gives nothing. The test runs itself as that program.

#include "cli/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// This program's folder put first on PATH, where the helper looks for programs.
void find_this_program_first() {
#ifdef _WIN32
  wchar_t own[MAX_PATH];
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::wstring folder = std::filesystem::path(own).parent_path().native();
  std::wstring path(32767, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  ::SetEnvironmentVariableW(L"PATH", (folder + L";" + path).c_str());
#else
  const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (folder + ":" + (path != nullptr ? path : "")).c_str(), 1);
#endif
}

TEST(Process, TheArgumentsReachTheProgramWholeAndItsOutputComesBack) {
  find_this_program_first();
  const auto output = quorvane_cli::program_output(
      {"process_test", "--print-arguments", "a b", "-c \"q\"", "back\\slash\\", "", "$HOME;x|y*"});
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "a b|-c \"q\"|back\\slash\\||$HOME;x|y*|");
}

TEST(Process, AProgramThatFailsOrIsNotThereGivesNothing) {
  find_this_program_first();
  EXPECT_FALSE(quorvane_cli::program_output({"process_test", "--fail"}));
  EXPECT_FALSE(quorvane_cli::program_output({"no-such-program-of-quorvane"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--print-arguments") {
    for (int i = 2; i < argc; ++i) std::printf("%s|", argv[i]);
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--fail") {
    std::printf("written before failing");
    return 3;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
