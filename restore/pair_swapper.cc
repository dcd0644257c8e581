#include "restore/pair_swapper.h"

#include <algorithm>

#include "restore/whitespace.h"

namespace decrypt {
namespace {

// Bytes of input per step of AppendRestored: what a step writes is swapped
// while it is still in the first-level cache.
constexpr std::size_t kStep = std::size_t{16} << 10;

}  // namespace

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

std::size_t PairSwapper::Restore(const char* in, std::size_t n, char* out) {
  std::size_t count = 0;
  if (holding_) out[count++] = held_;
  count = AppendRestored(FastestKernel(), in, n, out, count);
  holding_ = count % 2 != 0;
  if (holding_) held_ = out[--count];
  return count;
}

std::size_t PairSwapper::Finish(char* out) {
  if (!holding_) return 0;
  holding_ = false;
  out[0] = held_;
  return 1;
}

std::string RestorePlain(std::string_view scrambled) {
  std::string restored;
  // An iterator; it is a pointer only in some standard libraries.
  auto next = scrambled.begin();  // NOLINT(readability-qualified-auto)
  // Takes the next non-whitespace character; false when the text has ended.
  auto take = [&](char& c) {
    while (next != scrambled.end() && IsWhitespace(*next)) ++next;
    if (next == scrambled.end()) return false;
    c = *next++;
    return true;
  };
  char first = '\0';
  char second = '\0';
  while (take(first)) {
    if (take(second)) restored += second;
    restored += first;
  }
  return restored;
}

}  // namespace decrypt
