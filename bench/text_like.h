// Text-like bytes for benchmarks: words of random letters, one to nine long,
// each followed by a space (so about one byte in six is a space), with a line
// feed as every 71st byte. A TextLike generator always yields the same bytes,
// so every benchmark run sees the same input.

#ifndef DECRYPT_BENCH_TEXT_LIKE_H_
#define DECRYPT_BENCH_TEXT_LIKE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace decrypt::bench {

class TextLike {
 public:
  // Fills out[0, n) with the next n bytes of the text.
  void Fill(char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Next();
  }

  // The next n bytes of the text, as a string.
  std::string Take(std::size_t n) {
    std::string text(n, '\0');
    Fill(text.data(), n);
    return text;
  }

 private:
  static constexpr std::uint32_t kLineLength = 71;
  // Mostly lower-case letters, with some capitals, digits and punctuation.
  static constexpr char kLetters[] =
      "etaoinshrdlucmfwypvbgkjqxzetaoinshrdlucmfwypvbgkjqxzetaoinshrdlucmfwyp"
      "vbgkjqxzETAOINSHRDLUCMFWYPVBGKJQXZ0123456789.,;:'!?-()";

  // SplitMix64: small, fast and fully deterministic.
  std::uint64_t Random() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  char Next() {
    if (++column_ == kLineLength) {
      column_ = 0;
      return '\n';
    }
    if (word_left_ == 0) {
      word_left_ = 1 + Random() % 9;  // mean 5: one byte in six a space
      return ' ';
    }
    --word_left_;
    return kLetters[Random() % (sizeof kLetters - 1)];
  }

  std::uint64_t state_ = 0x5EED0F7E57ULL;
  std::uint32_t column_ = 0;     // position within the current line
  std::uint64_t word_left_ = 0;  // letters still to come; 0 means a space
};

}  // namespace decrypt::bench

#endif  // DECRYPT_BENCH_TEXT_LIKE_H_
