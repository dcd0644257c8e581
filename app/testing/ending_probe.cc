// ending_probe: a stand-in for the program in the Windows tests of a run
// that ends midway (file_system_win32_test.cc). Runs the decryption in the
// working folder, as the program does, through a FaultyFileSystem that ends
// this process just before a step of the result's, as its arguments say:
//   ending_probe HOW STEP
// HOW is "terminate" (TerminateProcess, as a kill ends a process: nothing
// of the run's own gets to run), "sigterm" or "sigint" (raised at their
// default actions, as the C runtime ends a process on them: Ctrl+C is
// SIGINT); STEP is "write" (the first write, the new file just made) or
// "commit" (the new file written whole and given its attributes). Any
// other argument ends nothing, and the run ends as it would (status 0),
// which the tests take as a failure.

#include <windows.h>

#include <csignal>
#include <iostream>
#include <string>

#include "app/decrypt_run.h"
#include "app/testing/faulty_file_system.h"

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  const std::string step = argc > 2 ? argv[2] : "";
  decrypt::FaultyFileSystem files;
  const auto end = [how] {
    if (how == "terminate") TerminateProcess(GetCurrentProcess(), 9);
    if (how == "sigterm") std::raise(SIGTERM);
    if (how == "sigint") std::raise(SIGINT);
  };
  if (step == "write") files.BeforeStep(decrypt::Step::kWrite, end);
  if (step == "commit") files.BeforeStep(decrypt::Step::kCommit, end);
  return decrypt::RunDecryption(files, std::cout, std::cerr);
}
