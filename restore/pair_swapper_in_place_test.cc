// PairSwapper restoring in place, as the run does: each block is read one
// byte into a buffer and restored over itself, starting one byte earlier so
// that a character held back from the block before fits.

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "restore/pair_swapper.h"
#include "restore/restore_test_support.h"

namespace decrypt {
namespace {

TEST(PairSwapperInPlaceTest, AgreesWithRestorePlain) {
  std::mt19937 random(2718);
  // Small blocks cut every pairing; large ones cross the steps in which a
  // block is restored.
  for (const std::size_t block_size : {1, 2, 7, 64, 300, 100000}) {
    for (int round = 0; round < 20; ++round) {
      const std::vector<char> text =
          test::RandomBytes(random, block_size * 3 + round, 1.0 / 3);
      const std::vector<std::size_t> sizes =
          test::RandomBlockSizes(random, text.size(), block_size);
      SCOPED_TRACE(testing::Message() << "block size " << block_size
                                      << ", length " << text.size());
      ASSERT_EQ(test::RestoreInBlocks(test::View(text), sizes,
                                      test::Placement::kInPlace),
                RestorePlain(test::View(text)));
    }
  }
}

}  // namespace
}  // namespace decrypt
