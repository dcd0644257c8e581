// What the ending signals do the same way on every system: what is noted
// of the new file, and the handler that removes it, then ends the process.
// See ending_signals.h.

#include "app/ending_signals.h"

#include <csignal>
#include <cstring>
#include <string>

#include "app/ending_signals_system.h"

namespace decrypt {
namespace {

// The named new file that the ending signals remove: the folder that holds
// it and its name there (POSIX), the file itself (Windows), and whether one
// is noted. Written only while those signals are held (POSIX).
volatile Handle g_folder = kNoHandle;
char g_name[4096];
volatile Handle g_file = kNoHandle;
volatile std::sig_atomic_t g_noted = 0;

// Removes the noted new file, then ends the process by the signal, as it
// would have ended without this handler.
extern "C" void RemoveNewFileAndEnd(int signal_number) {
  if (g_noted != 0) RemoveNotedFile(g_folder, g_name, g_file);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void RemoveOnEndingSignals(Handle folder, const std::string& name,
                           Handle file) {
  if (name.size() >= sizeof(g_name)) return;
  std::memcpy(g_name, name.c_str(), name.size() + 1);
  g_folder = folder;
  g_file = file;
  g_noted = 1;
  HandleEndingSignals(RemoveNewFileAndEnd);
}

void ForgetNewFile() { g_noted = 0; }

}  // namespace decrypt
