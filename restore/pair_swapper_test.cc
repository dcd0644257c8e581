#include "restore/pair_swapper.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace decrypt {
namespace {

TEST(RestorePlainTest, SwapsPairsOfNonWhitespaceCharacters) {
  struct Case {
    std::string scrambled;
    std::string restored;
  };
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

// Runs a PairSwapper over text cut at the given points.
std::string RestoreInBlocks(const std::string& text,
                            const std::vector<std::size_t>& cuts) {
  PairSwapper swapper;
  std::string restored;
  std::vector<char> out(text.size() + 1);
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    const std::size_t n =
        swapper.Restore(text.data() + start, cut - start, out.data());
    restored.append(out.data(), n);
    start = cut;
  }
  restored.append(out.data(), swapper.Finish(out.data()));
  return restored;
}

TEST(PairSwapperTest, CarriesAnUnpairedCharacterAcrossBlocks) {
  const std::string text = "ab c\nd e";
  EXPECT_EQ(RestoreInBlocks(text, {1, 2, 3, 4, 5, 6, 7, 8}), "badce");
  EXPECT_EQ(RestoreInBlocks(text, {3, 3, 8}), "badce");
  EXPECT_EQ(RestoreInBlocks(text, {}), "");
}

TEST(PairSwapperTest, AgreesWithThePlainFormOnRandomBlocks) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 500; ++round) {
    std::string text(random() % 600, '\0');
    const bool spaced = round % 2 == 0;  // half the rounds: whitespace-heavy
    for (char& c : text) {
      c = static_cast<char>(spaced && random() % 3 == 0
                                ? " \t\n\v\f\r"[random() % 6]
                                : random() % 256);
    }
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size();) {
      at = std::min(text.size(), at + random() % 80);
      cuts.push_back(at);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(RestoreInBlocks(text, cuts), RestorePlain(text));
  }
}

}  // namespace
}  // namespace decrypt
