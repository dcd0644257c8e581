/*
 * Checks RestorePlain against worked cases, then checks PairSwapper, driven by RestoreInBlocks
 * into separate buffers, against RestorePlain: on a fixed text cut into chosen blocks, where an
 * unpaired character must cross block boundaries, and on random texts cut at random.
 */
#include "restore/pair_swapper.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "restore/restore_test_support.h"

namespace decrypt {
namespace {

using test::Placement;
using test::View;

TEST(RestorePlainTest, SwapsPairsOfNonWhitespaceCharacters) {
  struct Case {
    std::string scrambled;
    std::string restored;
  };
  // Worked example: "abcde" pairs as ab and cd, giving "badc", and the lone e follows as is; 0x1A
  // to 0x1F lie just past '\r' and 0x85 and 0xA0 lie beyond ASCII, so all of them are kept.
  const Case cases[] = {
      {"", ""},
      {"a", "a"},
      {"abcd", "badc"},
      {"abcde", "badce"},
      {"ab cd e\n", "badce"},
      {"ab cd\n", "badc"},
      {" \t\n\v\f\r", ""},
      {"a\tb\nc\vd\fe\rf g", "badcfeg"},
      {std::string("a\0bc", 4), std::string("\0acb", 4)},
      {"\x80\xFF \xE9z", "\xFF\x80z\xE9"},
      {"\x1A\x1B\x1C\x1D\x1E\x1F",
       "\x1B\x1A\x1D\x1C\x1F\x1E"},  // not whitespace
      {"\x85\xA0", "\xA0\x85"},      // not whitespace either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.scrambled + "\"");
    EXPECT_EQ(RestorePlain(c.scrambled), c.restored);
  }
}

TEST(PairSwapperTest, CarriesAnUnpairedCharacterAcrossBlocks) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::string restored;
  };
  // "ab c\nd e" drops to "abcde"; eight one-byte blocks split every pair across calls, 3, 0 and 5
  // add up to its eight bytes, and no block leaves Finish nothing to write.
  const Case cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1}, "badce"},  // a byte at a time
      {{3, 0, 5}, "badce"},                 // with an empty block
      {{}, ""},                             // no block: nothing read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sizes.size() << " blocks");
    EXPECT_EQ(test::RestoreInBlocks("ab c\nd e", c.sizes, Placement::kApart),
              c.restored);
  }
}

TEST(PairSwapperTest, AgreesWithThePlainFormOnRandomBlocks) {
  std::mt19937 random(20261214);
  // Texts of up to 599 bytes in blocks of up to 79 bytes mostly span several calls, and even the
  // rounds without chosen whitespace meet it among the random bytes.
  std::uniform_int_distribution<std::size_t> length(0, 599);
  for (int round = 0; round < 500; ++round) {
    // Half the rounds whitespace-heavy.
    const double whitespace = round % 2 == 0 ? 1.0 / 3 : 0.0;
    const std::vector<char> text =
        test::RandomBytes(random, length(random), whitespace);
    const std::vector<std::size_t> sizes =
        test::RandomBlockSizes(random, text.size(), 79);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(test::RestoreInBlocks(View(text), sizes, Placement::kApart),
              RestorePlain(View(text)));
  }
}

}  // namespace
}  // namespace decrypt
