// The scalar kernels: the reference every other kernel must agree with, and
// the tail of every vector kernel.

#include <cstdint>
#include <cstring>

#include "restore/kernel_sets.h"
#include "restore/whitespace.h"

namespace decrypt {

// Every byte is stored, and the position moves past it only when it is kept,
// so the spacing of the text costs no mispredictions.
std::size_t DropWhitespaceScalar(const char* in, std::size_t n, char* out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = in[i];
    out[kept] = c;
    kept += IsWhitespace(static_cast<unsigned char>(c)) ? 0 : 1;
  }
  return kept;
}

void SwapPairsScalar(char* data, std::size_t n) {
  // Each pair is a 16-bit lane whose two bytes trade places: a rotation by
  // eight bits, which compilers turn into vector shifts or byte shuffles.
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint16_t pair;
    std::memcpy(&pair, data + i, sizeof pair);
    pair = static_cast<std::uint16_t>(pair << 8 | pair >> 8);
    std::memcpy(data + i, &pair, sizeof pair);
  }
}

}  // namespace decrypt
