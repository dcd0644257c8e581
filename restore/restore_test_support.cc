#include "restore/restore_test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "restore/pair_swapper.h"
#include "string/string_test_support.h"

namespace decrypt::test {
namespace {

// Stops the process: PairSwapper broke its contract.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "PairSwapper %s\n", what);
  std::abort();
}

// Calls take(block, n) for each block of text of the given sizes in turn,
// each copied to a heap buffer of exactly n bytes.
template <typename Take>
void ForEachBlock(std::string_view text, std::span<const std::size_t> sizes,
                  Take take) {
  for (const std::size_t n : sizes) {
    const std::unique_ptr<char[]> block(new char[n]);
    text.copy(block.get(), n);
    text.remove_prefix(n);
    take(block.get(), n);
  }
}

}  // namespace

// One draw of the generator a byte, which keeps the tests of large texts
// fast in unoptimised builds: its low 8 bits are the byte, and the 24 above
// them decide whether it is whitespace instead, and which.
std::vector<char> RandomBytes(std::mt19937& random, std::size_t n,
                              double whitespace) {
  constexpr double kHigh = 1 << 24;  // values of the 24 high bits
  const auto threshold = static_cast<std::uint32_t>(whitespace * kHigh);
  std::vector<char> bytes(n);
  for (char& b : bytes) {
    const auto r = static_cast<std::uint32_t>(random());
    const std::uint32_t high = r >> 8;
    b = high < threshold ? kWhitespaceBytes[high % kWhitespaceBytes.size()]
                         : static_cast<char>(r & 0xFF);
  }
  return bytes;
}

std::vector<std::size_t> RandomBlockSizes(std::mt19937& random, std::size_t n,
                                          std::size_t max_size) {
  std::uniform_int_distribution<std::size_t> size(0, max_size);
  std::vector<std::size_t> sizes;
  for (std::size_t left = n; left > 0;) {
    sizes.push_back(std::min(size(random), left));
    left -= sizes.back();
  }
  return sizes;
}

std::string RestoreInBlocks(std::string_view text,
                            std::span<const std::size_t> sizes,
                            Placement placement) {
  PairSwapper swapper;
  std::string restored;
  ForEachBlock(text, sizes, [&](const char* block, std::size_t n) {
    // Restore may write n + 1 bytes: the block and a character held back.
    const std::unique_ptr<char[]> buffer(new char[n + 1]);
    const char* in = block;
    if (placement == Placement::kInPlace) {
      std::copy_n(block, n, buffer.get() + 1);
      in = buffer.get() + 1;
    }
    const std::size_t written = swapper.Restore(in, n, buffer.get());
    if (written > n + 1) Broken("wrote more than its room");
    restored.append(buffer.get(), written);
  });
  const std::unique_ptr<char[]> last(new char[1]);
  const std::size_t written = swapper.Finish(last.get());
  if (written > 1) Broken("finished with more than one character");
  restored.append(last.get(), written);
  if (swapper.Finish(last.get()) != 0) Broken("held a character after Finish");
  return restored;
}

std::size_t AppendRestoredInBlocks(const RestoreKernel& kernel,
                                   std::string_view text,
                                   std::span<const std::size_t> sizes,
                                   char* out) {
  std::size_t count = 0;
  ForEachBlock(text, sizes, [&](const char* block, std::size_t n) {
    count = AppendRestored(kernel, block, n, out, count);
  });
  return count;
}

}  // namespace decrypt::test
