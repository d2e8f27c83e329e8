// Temporary files that an interrupt removes.
//
// The console's handler runs on a thread of its own while the others go on
// saving, and ends the process. It finds every pending temporary file in a
// table that is never freed: a slot is taken by one save with an atomic flag,
// and its version is odd while the save changes the name, so that the handler
// deletes a name only when it read all of it unchanged. A save names its file
// in the slot before creating it, and looks at `interrupted` after: either
// the handler sees the name of a file that exists, or the save sees the
// interrupt and deletes the file itself. Temporary files are shared for
// deletion so that the handler can delete one that a save still holds open.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#include "scripttext/files/file_access.h"
#include "scripttext/files/pending_temporary_files_win32_internal.h"

namespace scripttext::detail {

PendingSlot pending_slots[kPendingSlots];
std::atomic<bool> interrupted = false;

void set_slot(PendingSlot& slot, std::wstring_view name) noexcept {
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  wchar_t* text = slot.name.load(std::memory_order_relaxed);
  name.copy(text, name.size());
  text[name.size()] = L'\0';
  slot.version.fetch_add(1, std::memory_order_release);
}

// A free slot, or -1 when every one is taken.
[[nodiscard]] int take_slot() {
  for (std::size_t i = 0; i < kPendingSlots; ++i) {
    bool free = false;
    if (!pending_slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    if (pending_slots[i].name.load(std::memory_order_relaxed) == nullptr) {
      pending_slots[i].name.store(new wchar_t[kSlotUnits]{}, std::memory_order_release);
    }
    return static_cast<int>(i);
  }
  return -1;
}

void free_slot(int& slot) noexcept {
  if (slot < 0) return;
  set_slot(pending_slots[slot], {});
  pending_slots[slot].taken.store(false, std::memory_order_release);
  slot = -1;
}

namespace {

void remove_pending_files() noexcept {
  static wchar_t name[kSlotUnits];  // the handler runs once; see below
  for (PendingSlot& slot : pending_slots) {
    if (!slot.taken.load(std::memory_order_acquire)) continue;
    const unsigned version = slot.version.load(std::memory_order_acquire);
    const wchar_t* text = slot.name.load(std::memory_order_acquire);
    if (version % 2 != 0 || text == nullptr) continue;  // a save that will see `interrupted`
    std::size_t length = 0;
    while (length + 1 < kSlotUnits && text[length] != L'\0') {
      name[length] = text[length];
      ++length;
    }
    name[length] = L'\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != version || length == 0) continue;
    ::DeleteFileW(name);
  }
}

// Nothing here raises: it runs on a thread that the system started.
BOOL WINAPI remove_pending_and_exit(DWORD event) noexcept {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  interrupted.store(true);
  // A second event waits for the first handler to end the process.
  static std::atomic<bool> handling = false;
  if (handling.exchange(true)) ::Sleep(INFINITE);
  remove_pending_files();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace
}  // namespace scripttext::detail

namespace scripttext {

using namespace detail;

void remove_temporary_file_on_signals() {
  ::SetConsoleCtrlHandler(remove_pending_and_exit, TRUE);
}

}  // namespace scripttext
