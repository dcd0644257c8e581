// PairSwapper restoring in place, as the run does: each block is read one
// byte into a buffer and restored over itself, starting one byte earlier so
// that a character held back from the block before fits.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

// Bytes of which about a third are whitespace and the rest any byte value.
std::string RandomText(std::mt19937& random, std::size_t n) {
  static constexpr char kWhitespace[] = {'\t', '\n', '\v', '\f', '\r', ' '};
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::string text(n, '\0');
  for (char& c : text) {
    const int r = any_byte(random);
    c = r < 86 ? kWhitespace[r % 6] : static_cast<char>(any_byte(random));
  }
  return text;
}

// Restores text in blocks of up to block_size bytes cut at random, each
// restored in place within one buffer, and returns everything written.
std::string RestoreInPlace(const std::string& text, std::size_t block_size,
                           std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> cut(0, block_size);
  std::vector<char> buffer(block_size + 1);
  PairSwapper swapper;
  std::string restored;
  for (std::size_t done = 0; done < text.size();) {
    const std::size_t n = std::min(cut(random), text.size() - done);
    std::copy_n(text.data() + done, n, buffer.data() + 1);
    const std::size_t written =
        swapper.Restore(buffer.data() + 1, n, buffer.data());
    restored.append(buffer.data(), written);
    done += n;
  }
  restored.append(buffer.data(), swapper.Finish(buffer.data()));
  return restored;
}

TEST(PairSwapperInPlaceTest, AgreesWithRestorePlain) {
  std::mt19937 random(2718);
  // Small blocks cut every pairing; large ones cross the steps in which a
  // block is restored.
  for (const std::size_t block_size : {1, 2, 7, 64, 300, 100000}) {
    for (int round = 0; round < 20; ++round) {
      const std::string text = RandomText(random, block_size * 3 + round);
      SCOPED_TRACE(testing::Message() << "block size " << block_size
                                      << ", length " << text.size());
      ASSERT_EQ(RestoreInPlace(text, block_size, random), RestorePlain(text));
    }
  }
}

}  // namespace
}  // namespace decrypt
