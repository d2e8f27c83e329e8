// Reading a whole file into one buffer: what holds on every system once the
// system's own code has opened the file and learnt its size.

#include <algorithm>
#include <cstring>
#include <new>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"

namespace scripttext {
namespace {

// The first room added once a file turns out longer than its size said; each
// later step doubles the buffer.
constexpr std::size_t kFirstGrowth = std::size_t{64} << 10;

ReadSizeHook& read_size_hook() {
  static ReadSizeHook hook;
  return hook;
}

// The buffer, grown by copying what it already holds.
void grow(std::unique_ptr<char[]>& data, std::size_t size, std::size_t capacity) {
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(grown.get(), data.get(), size);
  data = std::move(grown);
}

}  // namespace

void set_read_size_hook(ReadSizeHook hook) {
  read_size_hook() = std::move(hook);
}

FileBytes detail::read_to_end(const std::filesystem::path& file_name, std::uint64_t size_seen,
                              std::size_t max_bytes, const FillFromFile& fill) {
  const std::size_t limit = std::min(max_bytes, kMaxHeldBytes);
  if (size_seen > limit) throw EInvalidOperation();
  if (read_size_hook()) read_size_hook()(file_name);
  try {
    // One byte more than the size seen, so that the read that fills the
    // buffer also shows whether the file has grown meanwhile.
    std::size_t capacity = static_cast<std::size_t>(size_seen) + 1;
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t size = fill(data.get(), capacity);
    while (size == capacity) {
      if (size > limit) throw EInvalidOperation();
      capacity = std::min(limit + 1, std::max(2 * capacity, kFirstGrowth));
      grow(data, size, capacity);
      size += fill(data.get() + size, capacity - size);
    }
    return FileBytes(std::move(data), size);
  } catch (const std::bad_alloc&) {
    throw EInvalidOperation();  // a file too large to hold is a text no editor can take
  }
}

}  // namespace scripttext
