// decrypt_textgen: writes a deterministic, text-like input for benchmarks.
//
// Usage: decrypt_textgen BYTES > decrypt.txt
//
// The text is words of random letters, one to nine long, each followed by a
// space (so about one byte in six is a space), and every 71st byte is a line
// feed. The same BYTES always give the same text.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// SplitMix64: a small, fast and fully deterministic generator.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t kLineLength = 71;  // a line feed ends every line
// Mostly lower-case letters, with some capitals, digits and punctuation.
constexpr char kLetters[] =
    "etaoinshrdlucmfwypvbgkjqxzetaoinshrdlucmfwypvbgkjqxzetaoinshrdlucmfwyp"
    "vbgkjqxzETAOINSHRDLUCMFWYPVBGKJQXZ0123456789.,;:'!?-()";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BYTES > FILE\n", argv[0]);
    return 2;
  }
  const std::uint64_t total = std::strtoull(argv[1], nullptr, 10);
  Random random(0x5EED0F7E57ULL);
  std::vector<char> block(std::size_t{1} << 20);
  std::uint64_t column = 0;     // position within the current line
  std::uint64_t word_left = 0;  // letters still to come; 0 means a space
  for (std::uint64_t pos = 0; pos < total;) {
    const std::size_t fill = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.size(), total - pos));
    for (std::size_t i = 0; i < fill; ++i) {
      char c;
      if (++column == kLineLength) {
        c = '\n';
        column = 0;
      } else if (word_left == 0) {
        c = ' ';
        word_left = 1 + random.Next() % 9;  // mean 5: one byte in six a space
      } else {
        c = kLetters[random.Next() % (sizeof kLetters - 1)];
        --word_left;
      }
      block[i] = c;
    }
    pos += fill;
    if (std::fwrite(block.data(), 1, fill, stdout) != fill) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
