// decrypt_word_kernel_bench: the word kernel against the plain scalar loop
// it replaces on processors without a vector kernel, on text-like input
// (text_like.h), in bytes per second of input. The build compiles the two
// kernels and the chooser into this program without vector code generation
// (bench/CMakeLists.txt), as a processor without vector instructions runs
// them: otherwise the compiler turns the scalar pair swap into vector code.
//
// - dropping whitespace;
// - swapping pairs;
// - both together, a cache-sized step at a time, as a run restores.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/text_like.h"
#include "restore/kernel_chooser.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

constexpr std::int64_t kBytes = std::int64_t{1} << 20;  // stays in the cache

// The kernel of the build's list named name.
const RestoreKernel& Kernel(const char* name) {
  for (const RestoreKernel& kernel : CompiledKernels()) {
    if (std::strcmp(kernel.name, name) == 0) return kernel;
  }
  return ScalarKernel();
}

// Runs run(in, n, out) over kBytes of text, which stays unchanged.
template <typename Run>
void RunOnText(benchmark::State& state, Run run) {
  const std::string in = bench::TextLike().Take(kBytes);
  std::vector<char> out(in.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(in.data(), in.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          kBytes);
}

void BM_DropWhitespace(benchmark::State& state, const char* name) {
  RunOnText(state, Kernel(name).drop_whitespace);
}

void BM_SwapPairs(benchmark::State& state, const char* name) {
  const RestoreKernel& kernel = Kernel(name);
  RunOnText(state, [&kernel](const char* in, std::size_t n, char* out) {
    std::memcpy(out, in, n);
    kernel.swap_pairs(out, n);
    return out[0];
  });
}

void BM_Restore(benchmark::State& state, const char* name) {
  const RestoreKernel& kernel = Kernel(name);
  RunOnText(state, [&kernel](const char* in, std::size_t n, char* out) {
    return AppendRestored(kernel, in, n, out, 0);
  });
}

BENCHMARK_CAPTURE(BM_DropWhitespace, scalar, "scalar");
BENCHMARK_CAPTURE(BM_DropWhitespace, word, "word");
BENCHMARK_CAPTURE(BM_SwapPairs, scalar, "scalar");
BENCHMARK_CAPTURE(BM_SwapPairs, word, "word");
BENCHMARK_CAPTURE(BM_Restore, scalar, "scalar");
BENCHMARK_CAPTURE(BM_Restore, word, "word");

}  // namespace
}  // namespace decrypt

BENCHMARK_MAIN();
