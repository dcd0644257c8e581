// The ending signals on Windows: SIGINT (Ctrl+C) and SIGTERM, which the C
// runtime raises; nothing holds them back. The noted new file is removed
// through its own handle: marked to be removed once the process, ending,
// closes it. See ending_signals.h.

#include <windows.h>

#include <csignal>

#include "app/ending_signals.h"
#include "app/ending_signals_system.h"

namespace decrypt {
namespace {

// The signals that end a run from outside.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM};

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() = default;

// Not defaulted: the class is declared for POSIX, where it restores the
// signal mask.
// NOLINTNEXTLINE(modernize-use-equals-default)
EndingSignalsHeld::~EndingSignalsHeld() {}

void HandleEndingSignals(EndingSignalHandler handler) {
  for (const int s : kEndingSignals) {
    if (std::signal(s, handler) == SIG_IGN) std::signal(s, SIG_IGN);
  }
}

void RemoveNotedFile(Handle /*folder*/, const char* /*name*/, Handle file) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  SetFileInformationByHandle(
      reinterpret_cast<HANDLE>(file),  // NOLINT(performance-no-int-to-ptr)
      FileDispositionInfo, &remove, sizeof(remove));
}

}  // namespace decrypt
