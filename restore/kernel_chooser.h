// The chooser of the kernels that restore a text a block at a time (their
// functions are in kernel_sets.h): the list of those this build compiled, the
// pick of the fastest the processor can run, and AppendRestored, which drops
// whitespace and swaps pairs with one of them.
//
// RestoreKernel entries are static and never change; callers hold them by
// reference. FastestKernel() picks once, on first use, and keeps its choice
// for the life of the process.

#ifndef DECRYPT_RESTORE_KERNEL_CHOOSER_H_
#define DECRYPT_RESTORE_KERNEL_CHOOSER_H_

#include <cstddef>
#include <span>

namespace decrypt {

// One instruction set's kernels, with the test that says whether the
// processor running the program has that instruction set.
struct RestoreKernel {
  const char* name;  // short and lower-case, for test and benchmark labels
  bool (*available)();
  // Copies the non-whitespace bytes of in[0, n) to out; returns their count.
  // REQUIRES: available(); out has room for n bytes, and either does not
  // overlap in or starts at or before it (out may be in itself).
  std::size_t (*drop_whitespace)(const char* in, std::size_t n, char* out);
  // Exchanges data[0] with data[1], data[2] with data[3], and so on.
  // REQUIRES: available(); n is even.
  void (*swap_pairs)(char* data, std::size_t n);
};

// Every kernel this build compiled for its processor, slowest first; the
// first is always the scalar reference, which runs everywhere.
std::span<const RestoreKernel> CompiledKernels();

// The scalar reference kernel.
const RestoreKernel& ScalarKernel();

// The fastest kernel available on this processor; the one PairSwapper uses.
const RestoreKernel& FastestKernel();

// Appends the restored form of in[0, n) to the restored text out[0, count):
// drops the whitespace with kernel and exchanges the two bytes of every
// pair, pairs counted from out[0]. Before and after, out[0, count & ~1)
// holds complete pairs, already exchanged, and when count is odd
// out[count - 1] is the byte still waiting for its partner. Returns the new
// count. Works a cache-sized step at a time, swapping what each step wrote
// while it is still in the cache.
// REQUIRES: kernel.available(); out has room for count + n bytes, and either
// out[0, count + n) does not overlap in or out + count is at or before in
// (restoring in place).
std::size_t AppendRestored(const RestoreKernel& kernel, const char* in,
                           std::size_t n, char* out, std::size_t count);

}  // namespace decrypt

#endif  // DECRYPT_RESTORE_KERNEL_CHOOSER_H_
