/* decrypt_c_reference: the job of decrypt done in plain C, for the
 * small-input benchmarks. It makes the system calls the program makes,
 * in the same order, but for those that the C++ library adds (a futex of
 * its set-up, an lseek of the file stream that reads the result back, and
 * an fstat and ioctl of stdout's): it opens decrypt.txt, ignores SIGXFSZ,
 * checks that decrypted.txt is a regular file if it exists and opens it for
 * writing without truncating it (creating it when missing), then writes the
 * result to a new, unnamed file in the same folder (O_TMPFILE, having
 * checked that /proc/self/fd is there to name it by) with the old
 * file's permission bits, reading the input 256 KiB at a time into one
 * buffer and dropping the whitespace and swapping the pairs in place with a
 * plain byte loop; with SIGINT, SIGTERM and SIGHUP held, it links the new
 * file in under a hidden name and renames it over decrypted.txt, then opens
 * that, reads it back 256 KiB at a time and shows each block up to the
 * first line feed or NUL, then a line end. It reports failures only by its exit
 * status: what it measures is the cost of a run that succeeds.
 *
 * It is what any program doing this job needs at the least: built static,
 * its time is the floor of the design; built dynamic, it shows what loading
 * the C library costs. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlockSize = 256 * 1024 };

/* The six bytes the job drops: space, tab, line feed, vertical tab, form
 * feed and carriage return. */
static int IsWhitespace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

/* Writes all n bytes of data to fd; returns 0, or -1 on failure. */
static int WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, data, n);
    if (done <= 0) return -1;
    data += done;
    n -= (size_t)done;
  }
  return 0;
}

/* Restores the input `in` into `out`; returns the bytes written, or -1. */
static long long RestoreAll(int in, int out) {
  /* One byte in front of the block for a character held back from the
   * block before, which pairs with the first kept byte of this one. */
  char* const buffer = malloc(kBlockSize + 1);
  long long written = 0;
  int held = 0;
  if (buffer == NULL) return -1;
  for (;;) {
    const ssize_t n = read(in, buffer + 1, kBlockSize);
    size_t kept = held;
    if (n < 0) return -1;
    if (n == 0) break;
    for (size_t i = 1; i <= (size_t)n; ++i) {
      const char c = buffer[i];
      buffer[kept] = c;
      kept += !IsWhitespace((unsigned char)c);
    }
    held = (int)(kept & 1);
    kept -= (size_t)held;
    for (size_t i = 0; i < kept; i += 2) {
      const char first = buffer[i];
      buffer[i] = buffer[i + 1];
      buffer[i + 1] = first;
    }
    if (WriteAll(out, buffer, kept) != 0) return -1;
    written += (long long)kept;
    if (held) buffer[0] = buffer[kept];
  }
  if (held && WriteAll(out, buffer, 1) != 0) return -1;
  free(buffer);
  return written + held;
}

/* Puts the unnamed file fd in place of decrypted.txt; returns 0, or -1. */
/* Shows what fd holds up to its first line feed or NUL, block by block,
 * then a line end. Returns 0, or -1 when a read or write fails. */
static int ShowFirstLine(int fd) {
  static char block[kBlockSize];
  for (;;) {
    const ssize_t n = read(fd, block, kBlockSize);
    if (n < 0) return -1;
    if (n == 0) break;
    const char* const end = memchr(block, '\n', (size_t)n);
    const size_t line = end ? (size_t)(end - block) : (size_t)n;
    const size_t shown = strnlen(block, line);
    if (WriteAll(1, block, shown) != 0) return -1;
    if (shown < (size_t)n) break;
  }
  return WriteAll(1, "\n", 1);
}

static int Replace(int fd) {
  static const char kName[] = ".decrypted.txt.1";
  char path[32];
  sigset_t ending;
  sigset_t before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, &before);
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int failed =
      linkat(AT_FDCWD, path, AT_FDCWD, kName, AT_SYMLINK_FOLLOW) != 0 ||
      close(fd) != 0 || rename(kName, "decrypted.txt") != 0;
  sigprocmask(SIG_SETMASK, &before, NULL);
  return failed ? -1 : 0;
}

int main(void) {
  static const char kCannotOpen[] = "File could not be opened";
  struct stat status;
  const int in = open("decrypt.txt", O_RDONLY);
  signal(SIGXFSZ, SIG_IGN);
  if (lstat("decrypted.txt", &status) == 0 && !S_ISREG(status.st_mode)) {
    return 1;
  }
  const int old = open("decrypted.txt",
                       O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       0666);
  if (in < 0) {
    WriteAll(1, kCannotOpen, sizeof kCannotOpen - 1);
    return 1;
  }
  if (old < 0 || fstat(old, &status) != 0) return 1;
  if (access("/proc/self/fd", X_OK) != 0) return 1;
  const int out = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (out < 0 || fchmod(out, status.st_mode & 07777) != 0) return 1;
  if (RestoreAll(in, out) < 0 || Replace(out) != 0) return 1;
  const int result = open("decrypted.txt", O_RDONLY);
  if (result < 0) return 1;
  if (ShowFirstLine(result) != 0) return 1;
  close(result);
  close(old);
  close(in);
  return 0;
}
