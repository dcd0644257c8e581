#include "restore/kernel_chooser.h"

#include <algorithm>
#include <iterator>

#include "restore/kernel_sets.h"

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

// Bytes of input per step of AppendRestored: what a step writes is swapped
// while it is still in the first-level cache.
constexpr std::size_t kStep = std::size_t{16} << 10;

}  // namespace

std::span<const RestoreKernel> CompiledKernels() { return kKernels; }

const RestoreKernel& ScalarKernel() { return kKernels[0]; }

const RestoreKernel& FastestKernel() {
  static const RestoreKernel& fastest = *std::find_if(
      std::rbegin(kKernels), std::rend(kKernels),
      [](const RestoreKernel& kernel) { return kernel.available(); });
  return fastest;
}

std::size_t AppendRestored(const RestoreKernel& kernel, const char* in,
                           std::size_t n, char* out, std::size_t count) {
  // Pairs before count & ~1 are already swapped.
  for (std::size_t done = 0; done < n; done += kStep) {
    const std::size_t step = std::min(kStep, n - done);
    const std::size_t unswapped = count & ~std::size_t{1};
    count += kernel.drop_whitespace(in + done, step, out + count);
    kernel.swap_pairs(out + unswapped, (count & ~std::size_t{1}) - unswapped);
  }
  return count;
}

}  // namespace decrypt
