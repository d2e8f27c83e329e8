// The temporary files of the saves in progress, where the handler of the
// cleanup signals finds them.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "scripttext/files/file_access.h"
#include "scripttext/files/pending_temporary_files_posix_internal.h"

namespace scripttext::detail {
namespace {

// The temporary files of the saves in progress, on every thread, where a
// signal handler can read them: each in a slot of a table that is never freed,
// with its folder's descriptor and its name. A slot is taken by one save with
// an atomic flag, and its version is odd while the save changes the name, so
// that the handler takes a name only when it read all of it unchanged. No
// lock is involved that the handler could meet held.
//
// Every pending temporary file holds a descriptor open, so the table needs no
// more slots than the usual limit of descriptors; beyond it a save fails with
// EMFILE rather than leave a file that a signal could not remove.
constexpr std::size_t kPendingSlots = 1024;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

struct PendingSlot {
  std::atomic<bool> taken = false;
  std::atomic<unsigned> version = 0;
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
PendingSlot pending_slots[kPendingSlots];

// Writes a slot's name for the handler, between two steps of its version.
void set_slot(PendingSlot& slot, int folder, std::string_view name) noexcept {
  slot.version.fetch_add(1, std::memory_order_acq_rel);
  slot.folder = folder;
  name.copy(slot.name, name.size());
  slot.name[name.size()] = '\0';
  slot.version.fetch_add(1, std::memory_order_release);
}

}  // namespace

// The slot that now names the file, or -1 when none is free (or the name is too long).
[[nodiscard]] int arm_removal(int folder, const std::string& name) noexcept {
  if (name.size() > NAME_MAX) return -1;
  for (std::size_t i = 0; i < kPendingSlots; ++i) {
    bool free = false;
    if (!pending_slots[i].taken.compare_exchange_strong(free, true, std::memory_order_acquire)) continue;
    set_slot(pending_slots[i], folder, name);
    return static_cast<int>(i);
  }
  return -1;
}

void disarm_removal(int& slot) noexcept {
  if (slot < 0) return;
  PendingSlot& pending = pending_slots[slot];
  set_slot(pending, -1, {});
  pending.taken.store(false, std::memory_order_release);
  slot = -1;
}

namespace {

void remove_pending_and_die(int signal_number) {
  // Only async-signal-safe calls here. SA_RESETHAND has restored the default
  // action, which the raised signal meets once this handler returns.
  for (PendingSlot& slot : pending_slots) {
    if (!slot.taken.load(std::memory_order_acquire)) continue;
    const unsigned version = slot.version.load(std::memory_order_acquire);
    if (version % 2 != 0) continue;
    char name[NAME_MAX + 1];
    std::memcpy(name, slot.name, sizeof name);
    const int folder = slot.folder;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != version || name[0] == '\0') continue;
    name[NAME_MAX] = '\0';
    ::unlinkat(folder, name, 0);
  }
  ::raise(signal_number);
}

}  // namespace
}  // namespace scripttext::detail

namespace scripttext {

using namespace detail;

void remove_temporary_file_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kCleanupSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kCleanupSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace scripttext
