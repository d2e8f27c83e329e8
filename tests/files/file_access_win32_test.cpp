// File access on Windows: full names from the system, long and verbatim
// names, attributes, the read-only attribute, pipes, and a target that
// another program holds.

#include <gtest/gtest.h>

#include <thread>

#include "scripttext/errors.h"
#include "scripttext/file_access.h"
#include "scripttext/script_file.h"
#include "tests/files/system_errors.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace scripttext;
using namespace testing_files;
namespace fs = std::filesystem;

constexpr DWORD kShownAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

void replace_file(const fs::path& target, std::string_view bytes) {
  ReplacementFile file(target);
  file.write(bytes);
  file.commit();
}

DWORD attributes_of(const fs::path& file) {
  return ::GetFileAttributesW(file.c_str()) & kShownAttributes;
}

std::wstring unique_pipe_name() {
  static int count = 0;
  return LR"(\\.\pipe\quorvane-test-)" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(++count);
}

// One end of a named pipe, served on its own thread: it takes in everything
// a client writes, or sends `bytes` and hangs up.
class PipeServer {
 public:
  PipeServer(std::wstring name, DWORD direction, std::string bytes = {})
      : name_(std::move(name)),
        pipe_(::CreateNamedPipeW(name_.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                 nullptr)),
        bytes_(std::move(bytes)) {
    if (pipe_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a named pipe");
    thread_ = std::thread([this, direction] { direction == PIPE_ACCESS_INBOUND ? take_in() : send(); });
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer() {
    if (thread_.joinable()) thread_.join();
    ::CloseHandle(pipe_);
  }
  const std::wstring& name() const { return name_; }
  // What a client wrote, once it has hung up.
  std::string received() {
    thread_.join();
    return bytes_;
  }

 private:
  bool connect() { return ::ConnectNamedPipe(pipe_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED; }
  void take_in() {
    if (!connect()) return;
    char piece[1000];
    DWORD got = 0;
    while (::ReadFile(pipe_, piece, sizeof piece, &got, nullptr) && got > 0) bytes_.append(piece, got);
  }
  void send() {
    if (!connect()) return;
    // In small pieces, so that the client sees more than one read.
    for (std::size_t at = 0; at < bytes_.size(); at += 1000) {
      const auto piece = static_cast<DWORD>(std::min<std::size_t>(1000, bytes_.size() - at));
      DWORD written = 0;
      if (!::WriteFile(pipe_, bytes_.data() + at, piece, &written, nullptr)) return;
    }
    ::FlushFileBuffers(pipe_);  // until the client has read it all
    ::DisconnectNamedPipe(pipe_);
  }

  std::wstring name_;
  HANDLE pipe_;
  std::string bytes_;
  std::thread thread_;
};

TEST(ErrorTexts, FullNamesComeFromTheSystem) {
  const std::string here = utf8_name(fs::current_path());
  EXPECT_EQ(full_path_for_message(R"(a\..\b\.\x.sma)"), here + R"(\b\x.sma)");
  EXPECT_EQ(full_path_for_message("a/b/../c.sma"), here + R"(\a\c.sma)");
  EXPECT_EQ(full_path_for_message(R"(C:\no\such\..\x.sma)"), R"(C:\no\x.sma)");
  EXPECT_EQ(full_path_for_message("NUL"), R"(\\.\NUL)");
  EXPECT_EQ(full_path_for_message("."), here);
  EXPECT_EQ(full_path_for_message(R"(C:\a\b\..)"), R"(C:\a)");
  EXPECT_EQ(full_path_for_message(R"(C:\a\b\)"), R"(C:\a\b\)");
  // Verbatim and device names are the system's business, exactly as given.
  EXPECT_EQ(full_path_for_message(R"(\\?\C:\a\..\b.sma)"), R"(\\?\C:\a\..\b.sma)");
  EXPECT_EQ(full_path_for_message(R"(\\.\pipe\a\..\b)"), R"(\\.\pipe\a\..\b)");
  EXPECT_EQ(full_path_for_message(path_from_utf8("Привет\\..\\мир.sma")), here + "\\мир.sma");
}

TEST(Replacing, TheReadOnlyAttributeIsRefusedAndTheTargetUntouched) {
  TempFolder folder;
  const fs::path target = folder / "ro.sma";
  write_bytes(target, "read-only content");
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  const DWORD attributes = attributes_of(target);
  try {
    replace_file(target, "new");
    FAIL() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), create_error(target, ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(read_bytes(target), "read-only content");
  EXPECT_EQ(attributes_of(target), attributes);
  EXPECT_EQ(folder.entries(), std::set<std::string>{"ro.sma"});
}

// The archive bit is set by any write: the content has changed.
TEST(Replacing, AttributesAreKept) {
  const struct {
    DWORD before;
    DWORD after;
  } cases[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
  };
  TempFolder folder;
  const fs::path target = folder / "a.sma";
  for (const auto& c : cases) {
    write_bytes(target, "old");
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), c.before));
    replace_file(target, "new");
    EXPECT_EQ(read_bytes(target), "new");
    EXPECT_EQ(attributes_of(target), c.after) << std::hex << c.before;
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  EXPECT_EQ(folder.entries(), std::set<std::string>{"a.sma"});
}

// Full names over MAX_PATH reach the system as \\?\ names; messages show
// them without that prefix.
TEST(Names, LongNamesAreSavedLoadedAndShownWithoutThePrefix) {
  TempFolder folder;
  std::wstring deep = folder.path().native();
  for (int level = 0; level < 3; ++level) {
    deep += L"\\" + std::wstring(100, L'д');
    ASSERT_TRUE(::CreateDirectoryW((LR"(\\?\)" + deep).c_str(), nullptr));
  }
  const fs::path target = fs::path(deep) / L"plugin.sma";
  ASSERT_GT(target.native().size(), 300u);

  const std::u16string text = u"new x = 1\r\n";
  SaveToFile(target, text, TUTF8Encoding::UTF8());
  SaveToFile(target, text + text, TUTF8Encoding::UTF8());  // and once more over it
  EXPECT_EQ(LoadFromFile(target, TUTF8Encoding::UTF8()), text + text);

  const fs::path missing = fs::path(deep) / L"missing.sma";
  try {
    (void)LoadFromFile(missing, TUTF8Encoding::UTF8());
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), open_error(missing, kNoSuchFile));
  }
  const fs::path file = fs::path(LR"(\\?\)" + deep) / L"plugin.sma";
  EXPECT_TRUE(::DeleteFileW(file.c_str()));
  for (int level = 0; level < 3; ++level) {
    EXPECT_TRUE(::RemoveDirectoryW((LR"(\\?\)" + deep).c_str()));
    deep.resize(deep.rfind(L'\\'));
  }
  EXPECT_TRUE(folder.entries().empty());
}

TEST(Names, VerbatimNamesArePassedThrough) {
  TempFolder folder;
  const std::wstring verbatim_folder = LR"(\\?\)" + folder.path().native();
  replace_file(verbatim_folder + L"\\v.sma", "verbatim");
  EXPECT_EQ(read_bytes(folder / "v.sma"), "verbatim");

  const fs::path missing = verbatim_folder + L"\\missing.sma";
  try {
    (void)read_whole_file(missing);
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), open_error(missing, kNoSuchFile));
    EXPECT_TRUE(error.Message().starts_with(R"(Cannot open file "\\?\)")) << error.Message();
  }
}

TEST(Pipes, APipeIsWrittenInPlace) {
  PipeServer server(unique_pipe_name(), PIPE_ACCESS_INBOUND);
  const std::string bytes = "\xEF\xBB\xBF" + std::string(10000, 'p');
  {
    ReplacementFile file(server.name());
    file.write(bytes.substr(0, 3));
    file.write(bytes.substr(3));
    file.commit();
  }
  EXPECT_EQ(server.received(), bytes);
}

// Read in pieces a pipe is read to its end; read whole it is refused, for it may never end.
TEST(Pipes, APipeIsReadInPiecesToTheEndButNeverWhole) {
  std::string bytes;
  while (bytes.size() < 10500) bytes += "new line\n";
  PipeServer whole(unique_pipe_name(), PIPE_ACCESS_OUTBOUND, bytes);
  try {
    (void)read_whole_file(whole.name());
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), open_error(whole.name(), kNotAFile));
  }

  PipeServer pieces(unique_pipe_name(), PIPE_ACCESS_OUTBOUND, bytes);
  FileReader reader(pieces.name());
  std::string read;
  char buffer[4096];
  while (std::size_t got = reader.read(buffer, sizeof buffer)) read.append(buffer, got);
  EXPECT_EQ(read, bytes);
}

// An indexer or a virus scanner that holds the file a moment is waited for;
// one that goes on holding it fails the save, which harms nothing.
TEST(Replacing, ATargetHeldByAnotherProgramIsWaitedForThenRefused) {
  TempFolder folder;
  const fs::path target = folder / "held.sma";
  write_bytes(target, "old");
  auto hold = [&] {
    return ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  };

  const HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    replace_file(target, "new");
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), create_error(target, ERROR_SHARING_VIOLATION));
  }
  ::CloseHandle(held);
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(folder.entries(), std::set<std::string>{"held.sma"});

  const HANDLE briefly = hold();
  ASSERT_NE(briefly, INVALID_HANDLE_VALUE);
  {
    const std::jthread release([briefly] {
      ::Sleep(30);
      ::CloseHandle(briefly);
    });
    replace_file(target, "new");
  }
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(folder.entries(), std::set<std::string>{"held.sma"});
}

}  // namespace
