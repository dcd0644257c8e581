// What ending_signals.cc asks of the system: one implementation in
// ending_signals-posix.cc, one in ending_signals-win32.cc. Only those files
// and ending_signals.cc include this.

#ifndef DECRYPT_APP_ENDING_SIGNALS_SYSTEM_H_
#define DECRYPT_APP_ENDING_SIGNALS_SYSTEM_H_

#include "app/file_system.h"

namespace decrypt {

// The handler of the ending signals.
using EndingSignalHandler = void (*)(int);

// Makes handler the handler of each ending signal, but for those the
// process ignores.
void HandleEndingSignals(EndingSignalHandler handler);

// Removes the noted new file: name in the folder held as folder (POSIX),
// or the file held as file (Windows). Called from the signal handler: does
// only what is safe there, a call of the system's.
void RemoveNotedFile(Handle folder, const char* name, Handle file);

}  // namespace decrypt

#endif  // DECRYPT_APP_ENDING_SIGNALS_SYSTEM_H_
