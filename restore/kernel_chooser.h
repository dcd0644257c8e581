// The chooser of the kernels that restore a text a block at a time (their
// functions are in kernel_sets.h): the list of those this build compiled and
// the pick of the fastest the processor can run. It only chooses; restoring
// with a kernel is AppendRestored's (pair_swapper.h).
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

}  // namespace decrypt

#endif  // DECRYPT_RESTORE_KERNEL_CHOOSER_H_
