// child_probe: a stand-in for the program in the tests of the way tests run
// it (child_process_test.cc). Does what its first argument says:
//   args A B ...    prints each further argument on a line of its own
//   env NAME ...    prints the value of each variable named, or "(unset)"
//   exit N TEXT     prints TEXT on standard error and exits with status N
//   hang            sleeps until it is killed
//   hang-past-term  ignores SIGTERM, prints its process id, then sleeps
//                   until it is killed (POSIX only)
//   raise N         ends itself by signal N (on Windows: exits with 3)
//   signals         prints, for SIGXFSZ, SIGINT, SIGTERM and SIGHUP in turn,
//                   "default", "ignored" or "handled" (POSIX only)
//   spew            writes to standard output without end, as a runaway
//                   program would
//   stdin           prints "open" or "closed": whether descriptor 0 is open
//                   (POSIX only)
//   proc            prints "mounted" or "missing": whether /proc shows this
//                   process, and ends without the exit handlers (POSIX only)

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

#ifndef _WIN32
// Prints what the process does on each signal that the harness resets.
void PrintSignalActions() {
  for (const int s : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    sigaction(s, nullptr, &action);
    const char* what = "handled";
    if (action.sa_handler == SIG_DFL) what = "default";
    if (action.sa_handler == SIG_IGN) what = "ignored";
    std::cout << what << '\n';
  }
}
#endif

[[noreturn]] void SleepUntilKilled() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Writes lines of x to standard output until it is killed.
[[noreturn]] void SpewUntilKilled() {
  const std::string line(1023, 'x');
  while (true) std::cout << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "args") {
    for (int i = 2; i < argc; ++i) std::cout << argv[i] << '\n';
  } else if (command == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      std::cout << (value != nullptr ? value : "(unset)") << '\n';
    }
  } else if (command == "exit" && argc == 4) {
    std::cerr << argv[3];
    return std::atoi(argv[2]);
  } else if (command == "raise" && argc == 3) {
    const int signal_number = std::atoi(argv[2]);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return 3;
  } else if (command == "hang") {
    SleepUntilKilled();
  } else if (command == "spew") {
    SpewUntilKilled();
#ifndef _WIN32
  } else if (command == "hang-past-term") {
    std::signal(SIGTERM, SIG_IGN);
    std::cout << getpid() << std::endl;
    SleepUntilKilled();
  } else if (command == "signals") {
    PrintSignalActions();
  } else if (command == "stdin") {
    std::cout << (fcntl(STDIN_FILENO, F_GETFD) >= 0 ? "open" : "closed")
              << '\n';
  } else if (command == "proc") {
    std::cout << (access("/proc/self", F_OK) == 0 ? "mounted" : "missing")
              << std::endl;
    // Without the exit handlers: LeakSanitizer's, in a sanitized build,
    // fails where /proc is missing.
    std::_Exit(0);
#endif
  } else {
    std::cerr << "child_probe: unknown command\n";
    return 2;
  }
  return 0;
}
