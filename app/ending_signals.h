// The signals that end a run from outside, and the clean-up they do first:
// while the run's new file has a name that it has not yet put in place,
// they remove that file, then end the process as they would have. Those
// the process was started to ignore (as under nohup) stay ignored.
//
// What is the same on every system (what is noted, the handler) is in
// ending_signals.cc; ending_signals-posix.cc and ending_signals-win32.cc
// hold which signals (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: SIGINT and
// SIGTERM), how the handler is installed, how the signals are held back
// and how the handler removes the file: on POSIX by its name in its
// folder, on Windows through the new file's own handle. The handler makes
// the system's call itself, not through a FileSystem, as nothing else is
// safe in a signal handler. The noted file is the process's one: one
// OutputFile at a time notes one.

#ifndef DECRYPT_APP_ENDING_SIGNALS_H_
#define DECRYPT_APP_ENDING_SIGNALS_H_

#include <csignal>  // sigset_t, on POSIX
#include <string>

#include "app/file_system.h"

namespace decrypt {

// Holds the ending signals back while it lives, so that steps that must
// not be parted (making a named file and noting it; naming and renaming
// it) run whole; a signal sent meanwhile arrives when it ends. POSIX only:
// on Windows it holds nothing.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
#ifndef _WIN32
  sigset_t before_{};  // the signal mask to restore
#endif
};

// Notes the named new file that the ending signals remove, and makes them
// remove it: its name `name` in the folder held as folder (POSIX), or the
// file held as file (Windows). A name too long to note is not noted (and
// nothing installed). REQUIRES: the signals are held (POSIX).
void RemoveOnEndingSignals(Handle folder, const std::string& name, Handle file);

// Makes the ending signals remove nothing: the noted file has been put in
// place or removed (Windows: or is about to be renamed; a rename that
// fails notes it again by RemoveOnEndingSignals). Safe to call when nothing
// is noted.
void ForgetNewFile();

}  // namespace decrypt

#endif  // DECRYPT_APP_ENDING_SIGNALS_H_
