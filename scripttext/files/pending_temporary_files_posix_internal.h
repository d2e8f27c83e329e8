#pragma once
// How a save registers its temporary file with the handler of the cleanup
// signals (pending_temporary_files_posix.cpp). Not part of the core's public
// API.

#include <pthread.h>

#include <csignal>
#include <string>

namespace scripttext::detail {

// What a save removes its temporary file on.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the cleanup signals back while a temporary file is made and
// registered, so that none can come in between and leave it behind.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : kCleanupSignals) sigaddset(&held, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;
  ~CleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

[[nodiscard]] int arm_removal(int folder, const std::string& name) noexcept;
void disarm_removal(int& slot) noexcept;

}  // namespace scripttext::detail
