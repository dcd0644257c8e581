/* decrypt_design_floor FILE: reads FILE back whole into fresh memory of its
 * size and writes it to standard output, for the large-input benchmarks.
 *
 * This is the part of a run that any program showing its result from one
 * in-memory string must do, at the least: the kernel clears every page of
 * fresh memory before handing it over, and the string has to be filled. The
 * memory is taken as decrypt takes it for a large result: aligned to 2 MiB
 * and offered for transparent huge pages before it is touched, so a fault
 * costs one clearing per 2 MiB. After a `dd` that copies the input into
 * FILE, this makes the "design floor" the program is measured against. */

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kHugePage = 2 * 1024 * 1024 };

int main(int argc, char** argv) {
  struct stat status;
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || fstat(fd, &status) != 0) return 1;
  const size_t size = (size_t)status.st_size;
  const size_t capacity = (size + kHugePage) / kHugePage * kHugePage;
  char* const data = aligned_alloc(kHugePage, capacity);
  if (data == NULL) return 1;
#ifdef MADV_HUGEPAGE
  madvise(data, capacity, MADV_HUGEPAGE); /* a refusal changes nothing */
#endif
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n <= 0) return 1;
    got += (size_t)n;
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(1, data + done, size - done);
    if (n <= 0) return 1;
    done += (size_t)n;
  }
  free(data);
  return close(fd) == 0 ? 0 : 1;
}
