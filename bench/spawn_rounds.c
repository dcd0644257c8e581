/* decrypt_spawn_rounds: times short programs side by side without a shell,
 * for the small-input benchmarks.
 *
 * Usage: decrypt_spawn_rounds ROUNDS NAME FOLDER PROGRAM [NAME FOLDER
 * PROGRAM]...
 *
 * Runs every PROGRAM once per round, in its own FOLDER, with standard
 * output sent to /dev/null and nothing on standard input; from round to
 * round the order rotates by one place, so each program runs as often
 * first as last. Each run is one posix_spawn and one wait4, timed with the
 * monotonic clock from just before the spawn to just after the wait. Prints
 * one line per run: NAME, wall seconds, user seconds, system seconds and
 * minor page faults, separated by tabs. Stops with status 1 as soon as a
 * program fails. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double Seconds(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }

/* Runs program in folder once; prints its line. Returns 0, or -1. */
static int RunOnce(const char* name, const char* folder, const char* program) {
  posix_spawn_file_actions_t actions;
  char* argv[] = {(char*)program, NULL};
  struct timespec start, end;
  struct rusage usage;
  pid_t pid;
  int status;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder);
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int error = posix_spawn(&pid, program, &actions, NULL, argv, environ);
  const pid_t waited = error == 0 ? wait4(pid, &status, 0, &usage) : -1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "decrypt_spawn_rounds: %s failed in %s\n", program, folder);
    return -1;
  }
  printf(
      "%s\t%.9f\t%.6f\t%.6f\t%ld\n", name,
      (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
      Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_minflt);
  return 0;
}

int main(int argc, char** argv) {
  char* end = NULL;
  const long rounds = argc > 1 ? strtol(argv[1], &end, 10) : 0;
  if (argc < 5 || (argc - 2) % 3 != 0 || *end != '\0' || rounds < 1) {
    fprintf(stderr,
            "usage: %s ROUNDS NAME FOLDER PROGRAM [NAME FOLDER PROGRAM]...\n",
            argv[0]);
    return 2;
  }
  const int commands = (argc - 2) / 3;
  for (long round = 0; round < rounds; ++round) {
    for (int i = 0; i < commands; ++i) {
      char** const command = argv + 2 + 3 * ((round + i) % commands);
      if (RunOnce(command[0], command[1], command[2]) != 0) return 1;
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
