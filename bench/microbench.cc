// decrypt_microbench: micro-benchmarks of the hot paths of a run, on
// text-like input (text_like.h).
//
// - dropping whitespace with each kernel the build compiled, the plain pair
//   swap, dropping and swapping together with each kernel, and
//   PairSwapper::Restore with the fastest kernel, in bytes per second of
//   input;
// - reading a line into a String with getline from a std::istringstream,
//   into a String grown as it goes and into one reserved up front, and
//   reading the same bytes with read(), as the run reads its result back;
// - growing a String one character at a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bench/text_like.h"
#include "restore/kernel_chooser.h"
#include "restore/pair_swapper.h"
#include "string/decrypt_string.h"

namespace decrypt {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

std::string Text(std::int64_t n) {
  return bench::TextLike().Take(static_cast<std::size_t>(n));
}

void SetBytes(benchmark::State& state, std::int64_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          bytes_per_iteration);
}

// Runs run(in, n, out) over state.range(0) bytes of text with kernel,
// skipping kernels this processor cannot run.
template <typename Run>
void RunKernel(benchmark::State& state, const RestoreKernel& kernel, Run run) {
  if (!kernel.available()) {
    state.SkipWithError("this processor lacks the kernel's instructions");
    return;
  }
  const std::string in = Text(state.range(0));
  std::vector<char> out(in.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(in.data(), in.size(), out.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, state.range(0));
}

void BM_DropWhitespace(benchmark::State& state, const RestoreKernel& kernel) {
  RunKernel(state, kernel, kernel.drop_whitespace);
}

// Dropping whitespace and swapping pairs, with each kernel.
void BM_RestorePairs(benchmark::State& state, const RestoreKernel& kernel) {
  RunKernel(state, kernel, [&kernel](const char* in, std::size_t n, char* out) {
    return AppendRestored(kernel, in, n, out, 0);
  });
}

// Registers both benchmarks for every kernel this build compiled, named
// BM_<what>/<kernel>.
bool RegisterKernelBenchmarks() {
  for (const RestoreKernel& kernel : CompiledKernels()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_DropWhitespace/") + kernel.name).c_str(),
        BM_DropWhitespace, kernel)
        ->Arg(64 * kKiB)
        ->Arg(kMiB);
  }
  for (const RestoreKernel& kernel : CompiledKernels()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_RestorePairs/") + kernel.name).c_str(),
        BM_RestorePairs, kernel)
        ->Arg(kMiB);
  }
  return true;
}
[[maybe_unused]] const bool kernel_benchmarks_registered =
    RegisterKernelBenchmarks();

// The plain pair swap on its own.
void BM_SwapPairs(benchmark::State& state) {
  std::string data = Text(state.range(0));
  for (auto _ : state) {
    ScalarKernel().swap_pairs(data.data(), data.size());
    benchmark::ClobberMemory();
  }
  SetBytes(state, state.range(0));
}
BENCHMARK(BM_SwapPairs)->Arg(64 * kKiB)->Arg(kMiB);

// The whole block step of a run, with the fastest kernel.
void BM_PairSwapperRestore(benchmark::State& state) {
  const std::string in = Text(state.range(0));
  std::vector<char> out(in.size() + 1);
  PairSwapper swapper;
  for (auto _ : state) {
    benchmark::DoNotOptimize(swapper.Restore(in.data(), in.size(), out.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, state.range(0));
  state.SetLabel(FastestKernel().name);
}
BENCHMARK(BM_PairSwapperRestore)->Arg(64 * kKiB)->Arg(kMiB);

// One line of range(0) bytes, ended by a line feed, read with getline;
// range(1) says whether the String is reserved first.
void BM_GetlineIntoString(benchmark::State& state) {
  std::string text(static_cast<std::size_t>(state.range(0)), '\0');
  bench::TextLike().Fill(text.data(), text.size());
  std::replace(text.begin(), text.end(), '\n', ' ');  // one line only
  text += '\n';
  const bool reserve = state.range(1) != 0;
  std::istringstream in(text);
  for (auto _ : state) {
    in.clear();
    in.seekg(0);
    String line;
    if (reserve) line.reserve(static_cast<std::int32_t>(state.range(0)));
    getline(in, line);
    benchmark::DoNotOptimize(line.c_str());
  }
  SetBytes(state, state.range(0));
}
BENCHMARK(BM_GetlineIntoString)
    ->ArgNames({"bytes", "reserved"})
    ->ArgsProduct({{80, 64 * kKiB, 16 * kMiB}, {0, 1}});

// The same bytes read with read(), straight into the String, as the run
// reads its result back.
void BM_ReadIntoString(benchmark::State& state) {
  const std::string text = Text(state.range(0));
  std::istringstream in(text);
  for (auto _ : state) {
    in.clear();
    in.seekg(0);
    String line;
    read(in, line, static_cast<std::int32_t>(state.range(0)));
    benchmark::DoNotOptimize(line.c_str());
  }
  SetBytes(state, state.range(0));
}
BENCHMARK(BM_ReadIntoString)->Arg(80)->Arg(64 * kKiB)->Arg(16 * kMiB);

void BM_AppendChar(benchmark::State& state) {
  const std::string text = Text(state.range(0));
  for (auto _ : state) {
    String s;
    // One append per character is what this measures.
    // cppcheck-suppress useStlAlgorithm
    for (const char c : text) s += c;
    benchmark::DoNotOptimize(s.c_str());
  }
  SetBytes(state, state.range(0));
}
BENCHMARK(BM_AppendChar)->Arg(80)->Arg(64 * kKiB)->Arg(16 * kMiB);

}  // namespace
}  // namespace decrypt

BENCHMARK_MAIN();
