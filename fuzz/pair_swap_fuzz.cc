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
#include "string/string_test_support.h"

namespace {

using decrypt::fuzz::FuzzInput;

using decrypt::test::IsBlank;

// Reference: takes one byte at a time, holds the first character of a pair
// until its partner arrives, then writes the partner and the held one.
std::string RestoreByteByByte(std::string_view text) {
  std::string restored;
  bool holding = false;
  char held = '\0';
  for (const char c : text) {
    if (IsBlank(c)) continue;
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

// Cuts text into blocks of the given sizes, taken in turn (or one block
// when there are none), copies each into a buffer of exactly its size, so
// that any access beyond it is caught, and calls take(block, n) on it.
template <typename Take>
void ForEachBlock(std::string_view text, const std::vector<std::size_t>& sizes,
                  Take take) {
  std::size_t next_size = 0;
  std::size_t empty_blocks = 0;  // in a row; ends a run of zero sizes
  while (!text.empty()) {
    std::size_t n = text.size();
    if (!sizes.empty() && empty_blocks <= sizes.size()) {
      n = std::min(sizes[next_size++ % sizes.size()], text.size());
    }
    empty_blocks = n == 0 ? empty_blocks + 1 : 0;
    const std::unique_ptr<char[]> in(new char[n]);
    text.copy(in.get(), n);
    text.remove_prefix(n);
    take(in.get(), n);
  }
}

// Runs PairSwapper over text in blocks of the given sizes, each output in a
// buffer of exactly the size Restore may use.
std::string RestoreInBlocks(std::string_view text,
                            const std::vector<std::size_t>& sizes) {
  decrypt::PairSwapper swapper;
  std::string restored;
  ForEachBlock(text, sizes, [&](const char* in, std::size_t n) {
    const std::unique_ptr<char[]> out(new char[n + 1]);
    const std::size_t written = swapper.Restore(in, n, out.get());
    FUZZ_CHECK(written <= n + 1);
    restored.append(out.get(), written);
  });
  const std::unique_ptr<char[]> last(new char[1]);
  const std::size_t written = swapper.Finish(last.get());
  FUZZ_CHECK(written <= 1);
  restored.append(last.get(), written);
  FUZZ_CHECK(swapper.Finish(last.get()) == 0);  // nothing is held any more
  return restored;
}

// Restores text with kernel alone, in the same blocks, appending each to one
// output of exactly the room AppendRestored may use.
std::string RestoreWithKernel(const decrypt::RestoreKernel& kernel,
                              std::string_view text,
                              const std::vector<std::size_t>& sizes) {
  const std::unique_ptr<char[]> out(new char[text.size()]);
  std::size_t count = 0;
  ForEachBlock(text, sizes, [&](const char* in, std::size_t n) {
    count = decrypt::AppendRestored(kernel, in, n, out.get(), count);
  });
  return std::string(out.get(), count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput input(data, size);
  std::vector<std::size_t> sizes(input.Below(16));
  std::generate(sizes.begin(), sizes.end(), [&input] { return input.Byte(); });
  const std::string_view text = input.Rest();

  const std::string expected = RestoreByteByByte(text);
  FUZZ_CHECK(RestoreInBlocks(text, sizes) == expected);
  FUZZ_CHECK(decrypt::RestorePlain(text) == expected);
  for (const decrypt::RestoreKernel& kernel : decrypt::CompiledKernels()) {
    if (kernel.available()) {
      FUZZ_CHECK(RestoreWithKernel(kernel, text, sizes) == expected);
    }
  }
  return 0;
}
