// File dialogs under Win32.

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/common/backend.h"
#include "platform/forms.h"
#include "platform/win32/file_dialog.h"

namespace platform::win32 {

// Each entry adds its name and its masks, each closed by a null, and one more null ends the list.
// "Text|*.txt" parsed as one entry gives "Text\0*.txt\0\0". When the parser returns no entries the
// result is that last null alone, one unit long, which point_settings_at_buffers recognises by its
// size.
std::u16string system_filter_list(std::u16string_view filter) {
  std::u16string list;
  for (const TFilterEntry& entry : ParseFilter(filter)) {
    ((list += entry.Name) += u'\0');
    ((list += entry.Masks) += u'\0');
  }
  list += u'\0';
  return list;
}

// The buffer has at least one unit more than the name, so the zeros it starts with leave a
// terminator after the copy: a capacity of 4 with a name of 10 units gives 11.
FileDialogRequest::FileDialogRequest(HWND owner, std::u16string_view filter, int filter_index,
                                     std::u16string_view file_name, std::size_t capacity)
    : filters_(system_filter_list(filter)), name_(std::max(capacity, file_name.size() + 1), u'\0') {
  std::copy(file_name.begin(), file_name.end(), name_.begin());
  settings_.lStructSize = sizeof settings_;
  settings_.hwndOwner = owner;
  // A negative index becomes 0; cast directly, -1 would turn into 4294967295. The system counts
  // filters from 1.
  settings_.nFilterIndex = DWORD(std::max(filter_index, 0));
  settings_.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY;
  point_settings_at_buffers();
}

// The settings hold bare pointers into filters_ and name_, so this must run again after anything
// that may move either buffer.
void FileDialogRequest::point_settings_at_buffers() noexcept {
  // Only "\0\0" means no filter at all: the dialog then lists every file.
  settings_.lpstrFilter = filters_.size() > 1 ? wide(filters_.c_str()) : nullptr;
  settings_.lpstrFile = wide(name_.data());
  settings_.nMaxFile = DWORD(std::min<std::size_t>(name_.size(), MAXDWORD));
}

std::u16string_view FileDialogRequest::chosen_name() const noexcept {
  const auto end = std::find(name_.begin(), name_.end(), u'\0');
  return {name_.data(), std::size_t(end - name_.begin())};
}

// Valid just after FNERR_BUFFERTOOSMALL, while the count is still in the buffer. Doubling
// guarantees growth even when the reported size is small: 32768 units with 40000 reported become
// 65536. The refill with zeros also wipes the count, which would otherwise be read as the start of
// a name.
void FileDialogRequest::grow_to_reported_size() {
  // The dialog leaves the size it needs, in units, in the buffer's first two bytes.
  WORD reported = 0;
  std::memcpy(&reported, name_.data(), sizeof reported);
  name_.assign(std::max<std::size_t>(reported + std::size_t(1), name_.size() * 2), u'\0');
  point_settings_at_buffers();
}

}  // namespace platform::win32

namespace platform::backend {
namespace {

struct CommonDialogCalls {
  using Show = BOOL WINAPI(OPENFILENAMEW*);
  Show* open = platform::win32::system_function<Show>(L"comdlg32.dll", "GetOpenFileNameW");
  Show* save = platform::win32::system_function<Show>(L"comdlg32.dll", "GetSaveFileNameW");
  DWORD(WINAPI* extended_error)
  () = platform::win32::system_function<DWORD WINAPI()>(L"comdlg32.dll", "CommDlgExtendedError");
};

const CommonDialogCalls& common_dialog() noexcept {
  static const CommonDialogCalls calls;
  return calls;
}

}  // namespace

std::optional<DialogChoice> show_file_dialog(const TCommonDialog& dialog) {
  using platform::win32::FileDialogRequest;
  auto request = std::make_unique<FileDialogRequest>(dialog.Owner().Handle(), dialog.Filter,
                                                     dialog.FilterIndex, dialog.FileName);
  const CommonDialogCalls& calls = common_dialog();
  CommonDialogCalls::Show* show = dialog.IsSaveDialog() ? calls.save : calls.open;
  // Without the error call a failure could not be told from a cancel, so it is required as much as
  // the dialog itself.
  if (show == nullptr || calls.extended_error == nullptr) return std::nullopt;
  for (;;) {
    OPENFILENAMEW& settings = request->settings();
    if (show(&settings))
      return DialogChoice{UnicodeString(request->chosen_name()), int(settings.nFilterIndex)};
    const DWORD error = calls.extended_error();
    if (error == FNERR_BUFFERTOOSMALL) {
      request->grow_to_reported_size();
    } else if (error == FNERR_INVALIDFILENAME && !dialog.FileName.empty()) {
      // A remembered name the dialog will not take: offer none instead.
      request = std::make_unique<FileDialogRequest>(dialog.Owner().Handle(), dialog.Filter,
                                                    dialog.FilterIndex, u"");
    } else {
      return std::nullopt;  // cancelled, or the dialog could not be shown
    }
  }
}

}  // namespace platform::backend
