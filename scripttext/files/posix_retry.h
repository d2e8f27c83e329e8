#pragma once
// The one place that retries a POSIX call a signal interrupted.

#include <cerrno>

namespace scripttext {

// Retries while a signal interrupts the call: -1 (with errno) on failure.
template <class Call>
[[nodiscard]] auto retrying(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace scripttext
