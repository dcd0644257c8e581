/* decrypt_c_reference: the job of decrypt done in plain C, for the
 * small-input benchmarks. It makes the system calls the program makes to
 * replace decrypted.txt, in the same order, but for those that the C++
 * library adds (a futex of its set-up, and an fstat and ioctl of stdout's):
 * it opens decrypt.txt and ignores SIGXFSZ; it opens decrypted.txt by its
 * name without access (O_PATH), holds the working folder, looks at the
 * result's entry there and at the folder (for its sticky bit), and opens
 * the older result again to write it through /proc/self/fd; it asks whether
 * the folder keeps its entries, makes an unnamed new file there (O_TMPFILE)
 * and writes the result to it, reading the input 256 KiB at a time into one
 * buffer and dropping the whitespace and swapping the pairs in place with a
 * plain byte loop; it gives the new file the older one's access list (none)
 * and bits, as they are then; with every signal held it looks at the entry
 * again and links the new file in under a hidden name renamed over
 * decrypted.txt, or under decrypted.txt itself where there was none; then
 * it reads the new file back 256 KiB at a time, up to what it wrote, and
 * shows each block up to the first line feed or NUL, then a line end. It
 * reports failures only by its exit status: what it measures is the cost of
 * a run that succeeds.
 *
 * It is what any program doing this job needs at the least: built static,
 * its time is the floor of the design; built dynamic, it shows what loading
 * the C library costs. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

/* Shows what fd holds, n bytes, up to its first line feed or NUL, block by
 * block, then a line end. Returns 0, or -1 when a read or write fails. */
static int ShowFirstLine(int fd, long long n) {
  static char block[kBlockSize];
  for (long long at = 0; at < n;) {
    const size_t want = n - at < kBlockSize ? (size_t)(n - at) : kBlockSize;
    const ssize_t got = pread(fd, block, want, at);
    if (got <= 0) return -1;
    const char* const end = memchr(block, '\n', (size_t)got);
    const size_t line = end ? (size_t)(end - block) : (size_t)got;
    const size_t shown = strnlen(block, line);
    if (WriteAll(1, block, shown) != 0) return -1;
    if (shown < (size_t)got) break;
    at += got;
  }
  return WriteAll(1, "\n", 1);
}

/* The path of the file open as fd in /proc/self/fd. */
static const char* OwnFile(int fd, char* path, size_t size) {
  snprintf(path, size, "/proc/self/fd/%d", fd);
  return path;
}

/* Gives the new file out the older one's access list (none) and bits, as
 * they are now. Returns 0, or -1. */
static int Keep(int older, int out) {
  struct stat was;
  struct stat now;
  if (fstat(older, &was) != 0) return -1;
  if (fgetxattr(older, "system.posix_acl_access", NULL, 0) >= 0) return -1;
  if (fstat(out, &now) != 0) return -1;
  fremovexattr(out, "system.posix_acl_access");
  return fchmod(out, was.st_mode & 07777);
}

/* Puts the new file, written through out, in place in the folder open as
 * folder: over the older result, or under its name where there was none.
 * Sets read_back to a descriptor of it. Returns 0, or -1. */
static int Replace(int folder, int out, int over, int* read_back) {
  static const char kName[] = ".decrypted.txt.1";
  char path[32];
  sigset_t all;
  sigset_t before;
  struct stat entry;
  *read_back = fcntl(out, F_DUPFD_CLOEXEC, 0);
  if (*read_back < 0 || close(out) != 0) return -1;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const int there =
      fstatat(folder, "decrypted.txt", &entry, AT_SYMLINK_NOFOLLOW) == 0;
  OwnFile(*read_back, path, sizeof path);
  const int failed =
      there != over ||
      linkat(AT_FDCWD, path, folder, over ? kName : "decrypted.txt",
             AT_SYMLINK_FOLLOW) != 0 ||
      (over && renameat(folder, kName, folder, "decrypted.txt") != 0);
  sigprocmask(SIG_SETMASK, &before, NULL);
  return failed ? -1 : 0;
}

int main(void) {
  static const char kCannotOpen[] = "File could not be opened";
  char path[32];
  struct stat file;
  struct stat entry;
  struct stat held;
  int flags = 0;
  const int in = open("decrypt.txt", O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    WriteAll(1, kCannotOpen, sizeof kCannotOpen - 1);
    return 1;
  }
  signal(SIGXFSZ, SIG_IGN);
  const int placed = open("decrypted.txt", O_PATH | O_CLOEXEC);
  const int folder = open(".", O_RDONLY | O_NONBLOCK | O_NOFOLLOW |
                                   O_CLOEXEC | O_DIRECTORY);
  if (folder < 0) return 1;
  const int found =
      fstatat(folder, "decrypted.txt", &entry, AT_SYMLINK_NOFOLLOW) == 0;
  int older = -1;
  if (placed >= 0) {
    if (fstat(placed, &file) != 0 || !S_ISREG(file.st_mode) || !found ||
        entry.st_ino != file.st_ino || fstat(folder, &held) != 0) {
      return 1;
    }
    older = open(OwnFile(placed, path, sizeof path),
                 O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (older < 0 || close(placed) != 0) return 1;
  } else if (found) {
    return 1;
  }
  if (ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return 1;
  if (older < 0 && access("/proc/self/fd", X_OK) != 0) return 1;
  const int out = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                         older >= 0 ? 0600 : 0666);
  if (out < 0) return 1;
  const long long written = RestoreAll(in, out);
  if (written < 0 || (older >= 0 && Keep(older, out) != 0)) return 1;
  int result = -1;
  if (Replace(folder, out, older >= 0, &result) != 0) return 1;
  if (ShowFirstLine(result, written) != 0) return 1;
  close(result);
  if (older >= 0) close(older);
  close(folder);
  close(in);
  return 0;
}
