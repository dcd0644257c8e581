#include "app/pair_swap.h"

#include <cstdint>
#include <cstring>

#include "app/drop_whitespace.h"

namespace decrypt {

std::size_t PairSwapper::Restore(const char* in, std::size_t n, char* out) {
  std::size_t count = 0;
  if (holding_) out[count++] = held_;
  count = RestorePairsWith(FastestWhitespaceKernel(), in, n, out, count);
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

std::size_t DropWhitespace(const char* in, std::size_t n, char* out) {
  // The kernels, the plain scalar one among them, live in drop_whitespace.cc.
  return DropWhitespaceWith(FastestWhitespaceKernel(), in, n, out);
}

void SwapPairs(char* data, std::size_t n) {
  // Each pair is a 16-bit lane whose two bytes trade places: a rotation by
  // eight bits, which compilers turn into vector shifts or byte shuffles.
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint16_t pair;
    std::memcpy(&pair, data + i, sizeof pair);
    pair = static_cast<std::uint16_t>(pair << 8 | pair >> 8);
    std::memcpy(data + i, &pair, sizeof pair);
  }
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
