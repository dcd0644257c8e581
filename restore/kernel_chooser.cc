/*
 * Keeps the kernels this build compiled in one constant table, slowest first, and answers from it.
 * The scalar reference is the first entry. The fastest is found by searching the table from its
 * end for the first entry whose availability test holds, once, on first call.
 */
#include "restore/kernel_chooser.h"

#include <algorithm>
#include <iterator>

#include "restore/kernel_sets.h"
#if defined(DECRYPT_KERNELS_X86_64)
#include "restore/x86_features.h"
#endif

namespace decrypt {
namespace {

bool Always() { return true; }

// The kernels the build compiled (it defines DECRYPT_KERNELS_<family> for
// the processor family it targets), slowest first.
constexpr RestoreKernel kKernels[] = {
    {"scalar", Always, DropWhitespaceScalar, SwapPairsScalar},
    {"word", Always, DropWhitespaceWord, SwapPairsWord},
#if defined(DECRYPT_KERNELS_X86_64)
    {"avx2", HasAvx2, DropWhitespaceAvx2, SwapPairsAvx2},
    {"avx512_vbmi2", HasAvx512Vbmi2, DropWhitespaceAvx512Vbmi2,
     SwapPairsAvx512Vbmi2},
#endif
#if defined(DECRYPT_KERNELS_AARCH64)
    {"neon", Always, DropWhitespaceNeon, SwapPairsNeon},
#endif
};

}  // namespace

std::span<const RestoreKernel> CompiledKernels() { return kKernels; }

const RestoreKernel& ScalarKernel() { return kKernels[0]; }

const RestoreKernel& FastestKernel() {
  // This search cannot fail, because the scalar entry's test always returns true. Example: on an
  // x86-64 processor with AVX2 but no VBMI2, it rejects avx512_vbmi2 and stops at avx2. The static
  // reference is set once, even with concurrent first calls.
  static const RestoreKernel& fastest = *std::find_if(
      std::rbegin(kKernels), std::rend(kKernels),
      [](const RestoreKernel& kernel) { return kernel.available(); });
  return fastest;
}

}  // namespace decrypt
