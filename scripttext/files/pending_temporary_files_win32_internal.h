#pragma once
// How a save registers its temporary file with the console's handler
// (pending_temporary_files_win32.cpp). Not part of the core's public API.

#include <atomic>
#include <cstddef>
#include <string_view>

namespace scripttext::detail {

constexpr std::size_t kPendingSlots = 1024;
// The longest name the system takes, with its terminating zero.
constexpr std::size_t kSlotUnits = 32768;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

struct PendingSlot {
  std::atomic<bool> taken = false;
  std::atomic<unsigned> version = 0;
  std::atomic<wchar_t*> name = nullptr;  // kSlotUnits long, made at the first use, never freed
};

extern PendingSlot pending_slots[kPendingSlots];
extern std::atomic<bool> interrupted;

void set_slot(PendingSlot& slot, std::wstring_view name) noexcept;
[[nodiscard]] int take_slot();
void free_slot(int& slot) noexcept;

}  // namespace scripttext::detail
