// The ending signals on POSIX systems: SIGINT, SIGTERM and SIGHUP, held
// back by the signal mask; the noted new file is removed by its name in
// its folder. See ending_signals.h.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "app/ending_signals.h"
#include "app/ending_signals_system.h"

namespace decrypt {
namespace {

// The signals that end a run from outside.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int s : kEndingSignals) sigaddset(&ending, s);
  sigprocmask(SIG_BLOCK, &ending, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void HandleEndingSignals(EndingSignalHandler handler) {
  for (const int s : kEndingSignals) {
    struct sigaction old {};
    sigaction(s, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction remove {};
    remove.sa_handler = handler;
    sigemptyset(&remove.sa_mask);
    sigaction(s, &remove, nullptr);
  }
}

void RemoveNotedFile(Handle folder, const char* name, Handle /*file*/) {
  unlinkat(static_cast<int>(folder), name, 0);
}

}  // namespace decrypt
