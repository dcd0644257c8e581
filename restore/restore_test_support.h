// Test support for the restore unit, shared by its tests and the pair-swap
// fuzz target: random bytes with a chosen share of whitespace (the bytes of
// string/string_test_support.h), random block sizes, and the drivers that
// restore a text cut into blocks, with one PairSwapper or with one kernel
// alone. Test code only: built for the tests and the fuzz targets, never
// part of the program.
//
// The drivers copy each block into a heap buffer of exactly its size, so that
// a read beyond it is caught under AddressSanitizer.

#ifndef DECRYPT_RESTORE_RESTORE_TEST_SUPPORT_H_
#define DECRYPT_RESTORE_RESTORE_TEST_SUPPORT_H_

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "restore/kernel_chooser.h"

namespace decrypt::test {

// n bytes of which about `whitespace` (a share from 0 to 1) are whitespace,
// each of the six alike; the rest take any of the 256 values, so that a
// whitespace test also meets NUL, 0x80 to 0xFF and the neighbours of the
// whitespace range.
std::vector<char> RandomBytes(std::mt19937& random, std::size_t n,
                              double whitespace);

// The bytes as a text.
inline std::string_view View(const std::vector<char>& bytes) {
  return {bytes.data(), bytes.size()};
}

// The sizes of blocks that cut n bytes at random: each from 0 to max_size
// bytes, the last cut short so that they add up to n.
// REQUIRES: max_size > 0 when n > 0.
std::vector<std::size_t> RandomBlockSizes(std::mt19937& random, std::size_t n,
                                          std::size_t max_size);

// Where RestoreInBlocks has PairSwapper write each block's output.
enum class Placement {
  kApart,    // a buffer of its own, of exactly the room Restore may use
  kInPlace,  // over the block itself, from one byte before it, as a run does
};

// Runs one PairSwapper over the blocks of text of the given sizes, in order,
// then Finish, and returns everything it wrote. Bytes after the last block
// are not read. Stops the process if PairSwapper writes more than its room
// or still holds a character after Finish.
// REQUIRES: the sizes add up to at most text.size().
std::string RestoreInBlocks(std::string_view text,
                            std::span<const std::size_t> sizes,
                            Placement placement);

// Restores text with kernel alone, by chaining AppendRestored over the blocks
// of the given sizes into out; returns the restored count.
// REQUIRES: kernel.available(); the sizes add up to at most text.size(); out
// has room for their sum.
std::size_t AppendRestoredInBlocks(const RestoreKernel& kernel,
                                   std::string_view text,
                                   std::span<const std::size_t> sizes,
                                   char* out);

}  // namespace decrypt::test

#endif  // DECRYPT_RESTORE_RESTORE_TEST_SUPPORT_H_
