// Fuzz target for the pair swap: feeds PairSwapper, and each kernel this
// processor can run, an arbitrary text cut into blocks of arbitrary sizes and
// checks what they write against a reference that reads one byte at a time,
// and against RestorePlain.
//
// Input layout: the first byte gives the number of block sizes that follow
// (0 to 15); each of those bytes is the size of one block (0 to 255), taken
// in turn and then over again; every remaining byte is the text. With no
// sizes, the whole text is one block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "restore/kernel_chooser.h"
#include "restore/pair_swapper.h"
#include "restore/restore_test_support.h"
#include "string/string_test_support.h"

namespace {

using decrypt::fuzz::FuzzInput;

using decrypt::test::IsWhitespaceByte;

// Reference: takes one byte at a time, holds the first character of a pair
// until its partner arrives, then writes the partner and the held one.
std::string RestoreByteByByte(std::string_view text) {
  std::string restored;
  bool holding = false;
  char held = '\0';
  for (const char c : text) {
    if (IsWhitespaceByte(c)) continue;
    if (holding) {
      restored += c;
      restored += held;
    } else {
      held = c;
    }
    holding = !holding;
  }
  if (holding) restored += held;
  return restored;
}

// The sizes of the blocks text is cut into: the given sizes taken in turn
// and then over again, each cut short to what is left; the whole text as one
// block when there are none, and the rest as one block once more zero sizes
// than there are sizes came in a row.
std::vector<std::size_t> BlockSizes(std::size_t length,
                                    const std::vector<std::size_t>& sizes) {
  std::vector<std::size_t> blocks;
  std::size_t next_size = 0;
  std::size_t empty_blocks = 0;  // in a row; ends a run of zero sizes
  for (std::size_t left = length; left > 0; left -= blocks.back()) {
    std::size_t n = left;
    if (!sizes.empty() && empty_blocks <= sizes.size()) {
      n = std::min(sizes[next_size++ % sizes.size()], left);
    }
    empty_blocks = n == 0 ? empty_blocks + 1 : 0;
    blocks.push_back(n);
  }
  return blocks;
}

// Restores text with kernel alone, in the given blocks, into one output of
// exactly the room AppendRestored may use.
std::string RestoreWithKernel(const decrypt::RestoreKernel& kernel,
                              std::string_view text,
                              const std::vector<std::size_t>& blocks) {
  const std::unique_ptr<char[]> out(new char[text.size()]);
  const std::size_t count =
      decrypt::test::AppendRestoredInBlocks(kernel, text, blocks, out.get());
  return std::string(out.get(), count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput input(data, size);
  std::vector<std::size_t> sizes(input.Below(16));
  std::generate(sizes.begin(), sizes.end(), [&input] { return input.Byte(); });
  const std::string_view text = input.Rest();

  const std::vector<std::size_t> blocks = BlockSizes(text.size(), sizes);
  const std::string expected = RestoreByteByByte(text);
  FUZZ_CHECK(decrypt::test::RestoreInBlocks(
                 text, blocks, decrypt::test::Placement::kApart) == expected);
  FUZZ_CHECK(decrypt::RestorePlain(text) == expected);
  for (const decrypt::RestoreKernel& kernel : decrypt::CompiledKernels()) {
    if (kernel.available()) {
      FUZZ_CHECK(RestoreWithKernel(kernel, text, blocks) == expected);
    }
  }
  return 0;
}
