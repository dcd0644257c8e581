/*
 * Defines the failure path of FUZZ_CHECK: print the failed condition with its file and line, then
 * abort.
 */
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace decrypt::fuzz {

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  // Flush first, because abort is not required to flush stdio streams, so the message could be
  // lost.
  std::fflush(stderr);
  std::abort();
}

}  // namespace decrypt::fuzz
