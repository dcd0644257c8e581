// decrypt_textgen: writes a deterministic, text-like input for benchmarks
// (see text_like.h) to standard output.
//
// Usage: decrypt_textgen BYTES > decrypt.txt

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/text_like.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const std::uint64_t total = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
  if (argc != 2 || end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "usage: %s BYTES > FILE\n", argv[0]);
    return 2;
  }
  decrypt::bench::TextLike text;
  std::vector<char> block(std::size_t{1} << 20);
  for (std::uint64_t left = total; left > 0;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
    text.Fill(block.data(), n);
    if (std::fwrite(block.data(), 1, n, stdout) != n) return 1;
    left -= n;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
