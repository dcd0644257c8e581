/*
 * Each call asks the processor for every extension the kernels use, through the compiler's
 * __builtin_cpu_supports; the kernel-set decisions depend on those flags alone, and each also
 * requires POPCNT.
 */
#include "restore/x86_features.h"

namespace decrypt {

X86Features ThisProcessorFeatures() {
  X86Features f;
  f.popcnt = __builtin_cpu_supports("popcnt");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512bw = __builtin_cpu_supports("avx512bw");
  f.avx512vbmi2 = __builtin_cpu_supports("avx512vbmi2");
  return f;
}

bool RunsAvx2Kernels(const X86Features& f) { return f.avx2 && f.popcnt; }

bool RunsAvx512Vbmi2Kernels(const X86Features& f) {
  return f.avx512f && f.avx512bw && f.avx512vbmi2 && f.popcnt;
}

// Queries the processor afresh on each call; nothing here is cached.
bool HasAvx2() { return RunsAvx2Kernels(ThisProcessorFeatures()); }

bool HasAvx512Vbmi2() {
  return RunsAvx512Vbmi2Kernels(ThisProcessorFeatures());
}

}  // namespace decrypt
