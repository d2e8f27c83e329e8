// File access on Windows: full names from the system, long and verbatim
// names, attributes, the read-only attribute, pipes, a target that another
// program holds, folders walked through their handles, the check and the
// locks of a save that rewrites what it read, and the console's interrupt.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/script/script_file.h"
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
    ReplacementFile file(fs::path(server.name()));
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
    (void)read_whole_file(fs::path(whole.name()));
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), open_error(whole.name(), kNotAFile));
  }

  PipeServer pieces(unique_pipe_name(), PIPE_ACCESS_OUTBOUND, bytes);
  FileReader reader(fs::path(pieces.name()));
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

// ---- Folders and locations ----

std::shared_ptr<const Folder> open_folder(const fs::path& name) {
  return std::make_shared<const Folder>(name);
}

const Folder::Entry* find_entry(const std::vector<Folder::Entry>& entries, const std::string& name) {
  for (const Folder::Entry& entry : entries) {
    if (utf8_name(entry.name) == name) return &entry;
  }
  return nullptr;
}

// A hard link is a second name of one file: one identity for both, from the
// listing and from the name alike, and another for every other file.
TEST(Folders, AWalkListsNamesTypesAndIdentities) {
  TempFolder folder;
  write_bytes(folder / "a.sma", "a");
  write_bytes(folder / "другой.sma", "b");
  ASSERT_TRUE(::CreateHardLinkW((folder / "link.sma").c_str(), (folder / "a.sma").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((folder / "sub").c_str(), nullptr));
  write_bytes(folder / "sub" / "inner.sma", "c");

  const auto walked = open_folder(folder.path());
  const std::vector<Folder::Entry> entries = walked->entries();
  ASSERT_EQ(entries.size(), 4u);
  const Folder::Entry* a = find_entry(entries, "a.sma");
  const Folder::Entry* link = find_entry(entries, "link.sma");
  const Folder::Entry* other = find_entry(entries, "другой.sma");
  const Folder::Entry* sub = find_entry(entries, "sub");
  ASSERT_TRUE(a && link && other && sub);
  EXPECT_EQ(a->type, Folder::EntryType::file);
  EXPECT_EQ(sub->type, Folder::EntryType::folder);
  EXPECT_NE(a->identity, FileIdentity{});
  EXPECT_EQ(a->identity, link->identity);
  EXPECT_EQ(a->identity, identity_of(folder / "link.sma"));
  EXPECT_NE(a->identity, other->identity);
  EXPECT_EQ(walked->identity(), identity_of(folder.path()));

  const Folder inner(*walked, sub->name);
  EXPECT_EQ(inner.identity(), sub->identity);
  EXPECT_EQ(inner.name(), folder / "sub");
  const std::vector<Folder::Entry> inside = inner.entries();
  ASSERT_EQ(inside.size(), 1u);
  const FileLocation location(std::make_shared<const Folder>(*walked, sub->name), inside[0].name,
                              inside[0].identity);
  EXPECT_EQ(location.name(), folder / "sub" / "inner.sma");
  EXPECT_EQ(read_whole_file(location).view(), "c");
  EXPECT_EQ(read_whole_file(location).state().identity, inside[0].identity);
}

TEST(Folders, WhatIsNoFolderIsRefused) {
  TempFolder folder;
  write_bytes(folder / "a.sma", "a");
  const struct {
    fs::path name;
    int error;
  } cases[] = {{folder / "a.sma", ERROR_DIRECTORY}, {folder / "missing", kNoSuchFile}};
  const Folder walked(folder.path());
  for (const auto& c : cases) {
    try {
      const Folder opened(c.name);
      ADD_FAILURE() << utf8_name(c.name);
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), open_error(c.name, c.error));
    }
    try {
      const Folder opened(walked, c.name.filename());
      ADD_FAILURE() << utf8_name(c.name);
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), open_error(c.name, c.error));
    }
  }
}

// While a walk holds a folder, no program can rename it or remove it, so
// the names that messages give stay true.
TEST(Folders, AHeldFolderCannotBeRenamedOrRemoved) {
  TempFolder folder;
  const fs::path held = folder / "held";
  ASSERT_TRUE(::CreateDirectoryW(held.c_str(), nullptr));
  {
    const Folder walked(held);
    EXPECT_FALSE(::MoveFileExW(held.c_str(), (folder / "moved").c_str(), 0));
    EXPECT_FALSE(::RemoveDirectoryW(held.c_str()));
  }
  EXPECT_TRUE(::MoveFileExW(held.c_str(), (folder / "moved").c_str(), 0));
}

// An entry replaced since the listing is another file: reading it, or
// saving over it, is refused and leaves it alone.
TEST(Folders, AnEntryReplacedSinceTheListingIsRefused) {
  TempFolder folder;
  write_bytes(folder / "a.sma", "listed");
  const auto walked = open_folder(folder.path());
  const FileLocation location(walked, "a.sma", walked->entries().at(0).identity);
  write_bytes(folder / "b.sma", "newcomer");
  ASSERT_TRUE(
      ::MoveFileExW((folder / "b.sma").c_str(), (folder / "a.sma").c_str(), MOVEFILE_REPLACE_EXISTING));

  EXPECT_THROW((void)read_whole_file(location), EFileChanged);
  EXPECT_THROW(FileReader reader(location), EFileChanged);
  try {
    ReplacementFile save(location, SaveTarget::existing_regular_file);
    FAIL() << "no error";
  } catch (const EFileChanged& error) {
    EXPECT_EQ(error.why(), EFileChanged::Why::changed);
    EXPECT_EQ(error.file_name(), folder / "a.sma");
  }
  EXPECT_EQ(read_bytes(folder / "a.sma"), "newcomer");
  // A location without an identity takes whatever file is there.
  EXPECT_EQ(read_whole_file(FileLocation(walked, "a.sma", {})).view(), "newcomer");
}

// A save through a location puts the new content in the held folder.
TEST(Folders, ASaveThroughALocationReplacesTheEntry) {
  TempFolder folder;
  write_bytes(folder / "a.sma", "old");
  const auto walked = open_folder(folder.path());
  const FileLocation location(walked, "a.sma", walked->entries().at(0).identity);
  const FileBytes read = read_whole_file(location);
  ReplacementFile save(location, SaveTarget::existing_regular_file);
  save.write("new");
  save.expect_unchanged(read.state());
  save.commit();
  EXPECT_EQ(read_bytes(folder / "a.sma"), "new");
  EXPECT_EQ(folder.entries(), std::set<std::string>{"a.sma"});
}

// Wine 8 keeps no reparse points: its CreateSymbolicLinkW succeeds without
// making anything, and a junction cannot be set.
TEST(Folders, AnEntryThatBecameALinkIsRefused) {
  TempFolder folder;
  ASSERT_TRUE(::CreateDirectoryW((folder / "real").c_str(), nullptr));
  write_bytes(folder / "real" / "a.sma", "a");
  const auto walked = open_folder(folder.path());
  const bool made =
      ::CreateSymbolicLinkW((folder / "link").c_str(), (folder / "real").c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      ::CreateSymbolicLinkW((folder / "file-link.sma").c_str(), (folder / "real" / "a.sma").c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesW((folder / "link").c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  const std::vector<Folder::Entry> entries = walked->entries();
  EXPECT_EQ(find_entry(entries, "link")->type, Folder::EntryType::symbolic_link);
  EXPECT_EQ(find_entry(entries, "file-link.sma")->type, Folder::EntryType::symbolic_link);
  try {
    const Folder through(*walked, "link");
    ADD_FAILURE() << "a link was followed";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), open_error(folder / "link", ERROR_CANT_ACCESS_FILE));
  }
  const FileLocation file_link(walked, "file-link.sma", {});
  EXPECT_THROW((void)read_whole_file(file_link), EFOpenError);
  EXPECT_THROW(ReplacementFile save(file_link), EFCreateError);
  EXPECT_EQ(read_bytes(folder / "real" / "a.sma"), "a");
}

// ---- A save that rewrites what it read ----

void append_to(const fs::path& file, std::string_view bytes) {
  const HANDLE handle =
      ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ::CloseHandle(handle);
}

void set_write_time(const fs::path& file, std::int64_t steps_later) {
  const HANDLE handle =
      ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME time{};
  ASSERT_TRUE(::GetFileTime(handle, nullptr, nullptr, &time));
  ULARGE_INTEGER steps{{time.dwLowDateTime, time.dwHighDateTime}};
  steps.QuadPart += static_cast<std::uint64_t>(steps_later);
  time = {steps.LowPart, steps.HighPart};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
  ::CloseHandle(handle);
}

// Whatever another program did between the read and the commit stays as it
// left it; the save's temporary file goes.
TEST(Rewriting, AFileChangedSinceItWasReadIsLeftAsItIs) {
  const struct {
    const char* what;
    void (*change)(const TempFolder&);
    const char* left;  // nullptr: no file
  } cases[] = {
      {"appended", [](const TempFolder& f) { append_to(f / "a.sma", " and more"); }, "old and more"},
      {"touched", [](const TempFolder& f) { set_write_time(f / "a.sma", 10'000'000); }, "old"},
      {"replaced",
       [](const TempFolder& f) {
         write_bytes(f / "b.sma", "other");
         ::MoveFileExW((f / "b.sma").c_str(), (f / "a.sma").c_str(), MOVEFILE_REPLACE_EXISTING);
       },
       "other"},
      {"removed", [](const TempFolder& f) { ::DeleteFileW((f / "a.sma").c_str()); }, nullptr},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const fs::path target = folder / "a.sma";
    write_bytes(target, "old");
    const FileBytes read = read_whole_file(target);
    EXPECT_EQ(read.state().size, 3u);
    ReplacementFile save(target, SaveTarget::existing_regular_file);
    save.write("new");
    save.expect_unchanged(read.state());
    c.change(folder);
    try {
      save.commit();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EFileChanged& error) {
      EXPECT_EQ(error.why(), EFileChanged::Why::changed) << c.what;
    }
    EXPECT_EQ(folder.entries(), c.left ? std::set<std::string>{"a.sma"} : std::set<std::string>{}) << c.what;
    if (c.left) {
      EXPECT_EQ(read_bytes(target), c.left) << c.what;
    }
  }
}

TEST(Rewriting, AFileUnchangedSinceItWasReadIsReplaced) {
  TempFolder folder;
  const fs::path target = folder / "a.sma";
  write_bytes(target, "old");
  FileState state;
  {
    FileReader reader(target);
    state = reader.state();
  }
  EXPECT_EQ(state, read_whole_file(target).state());
  ReplacementFile save(target, SaveTarget::existing_regular_file);
  save.write("new");
  save.expect_unchanged(state);
  save.commit();
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_NE(read_whole_file(target).state(), state);
}

// Two handles lock against each other in one process as in two, so one
// process plays both runs.
TEST(Rewriting, AReaderAndASaveOfAnotherRunMeetOnTheLockAndNeitherWaits) {
  TempFolder folder;
  const fs::path target = folder / "a.sma";
  write_bytes(target, "old");
  const FileBytes read = read_whole_file(target);
  {
    const FileReader other_run(target);
    ReplacementFile save(target, SaveTarget::existing_regular_file);
    save.write("new");
    save.expect_unchanged(read.state());
    try {
      save.commit();
      ADD_FAILURE() << "no error";
    } catch (const EFileChanged& error) {
      EXPECT_EQ(error.why(), EFileChanged::Why::locked);
    }
  }
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_EQ(folder.entries(), std::set<std::string>{"a.sma"});

  // A save that holds its exclusive lock turns readers away.
  const HANDLE saving = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(saving, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  ASSERT_TRUE(::LockFileEx(saving, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                           &whole));
  EXPECT_THROW((void)read_whole_file(target), EFileChanged);
  EXPECT_THROW(FileReader reader(target), EFileChanged);
  ::CloseHandle(saving);
  EXPECT_EQ(read_whole_file(target).view(), "old");
}

// ---- Temporary files ----

TEST(Replacing, ThePendingFileIsHiddenAndTheNewTargetIsNot) {
  TempFolder folder;
  const fs::path target = folder / "new.sma";
  ReplacementFile save(target);
  save.write("new");
  const std::set<std::string> pending = folder.entries();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.begin()->starts_with(".new.sma.qv-")) << *pending.begin();
  EXPECT_EQ(attributes_of(folder / *pending.begin()) & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
  save.commit();
  EXPECT_EQ(attributes_of(target), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(folder.entries(), std::set<std::string>{"new.sma"});
}

// Wine 8 delivers no console event to another process (GenerateConsoleCtrlEvent
// fails with ERROR_INVALID_HANDLE), nor Ctrl+Break at all, but does deliver
// Ctrl+C to a process on a console of its own: the test runs in a child that
// interrupts itself while three saves, one on another thread, are pending.
TEST(Interrupting, AConsoleInterruptRemovesPendingFilesAndEndsAsInterrupted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    TempFolder folder;
    write_bytes(folder / "old.sma", "old");
    const auto interrupted_during_saves = [&] {
      ::FreeConsole();
      if (!::AllocConsole()) std::_Exit(2);
      // A child may be started with Ctrl+C ignored, which it then keeps.
      ::SetConsoleCtrlHandler(nullptr, FALSE);
      remove_temporary_file_on_signals();
      ReplacementFile existing(folder / "old.sma");
      existing.write("new");
      ReplacementFile fresh(folder / "new.sma");
      fresh.write("new");
      std::thread([&] {
        ReplacementFile other(folder / "other.sma");
        other.write("x");
        ::Sleep(INFINITE);
      }).detach();
      ::Sleep(100);
      ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      ::Sleep(10'000);
      std::_Exit(3);
    };
    EXPECT_EXIT(interrupted_during_saves(), testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)),
                "");
    EXPECT_EQ(folder.entries(), std::set<std::string>{"old.sma"});
    EXPECT_EQ(read_bytes(folder / "old.sma"), "old");
  }
}

}  // namespace
