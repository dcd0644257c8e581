// Restoring a scrambled text: whitespace is dropped and the two characters of
// every neighbouring pair are exchanged back, so "ba dc e" becomes "abcde".
//
// PairSwapper does this block by block with the fastest kernel the processor
// offers (kernel_chooser.h), holding an unpaired last character back for the
// next block, so that a text of any size passes through fixed buffers.
// AppendRestored, beneath it, is the same job done with one given kernel,
// which tests and benchmarks call for each kernel in turn. RestorePlain is the
// same job done one character at a time: the plain form that the block forms
// must always agree with.

#ifndef DECRYPT_RESTORE_PAIR_SWAPPER_H_
#define DECRYPT_RESTORE_PAIR_SWAPPER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "restore/kernel_chooser.h"

namespace decrypt {

class PairSwapper {
 public:
  // Restores the n bytes at in into out and returns how many it wrote. An
  // unpaired last character is held back for the next call or for Finish.
  // REQUIRES: out has room for n + 1 bytes, and either does not overlap in
  // or starts at least one byte before it (out <= in - 1), which restores
  // in place: the writing never runs ahead of the reading.
  std::size_t Restore(const char* in, std::size_t n, char* out);

  // Writes the character held back, if any, to out; returns 0 or 1.
  std::size_t Finish(char* out);

 private:
  bool holding_ = false;  // whether held_ waits for its partner
  char held_ = '\0';      // the unpaired last character so far
};

// Appends the restored form of in[0, n) to the restored text out[0, count):
// drops the whitespace with kernel and exchanges the two bytes of every
// pair, pairs counted from out[0]. Before and after, out[0, count & ~1)
// holds complete pairs, already exchanged, and when count is odd
// out[count - 1] is the byte still waiting for its partner. Returns the new
// count. Works a cache-sized step at a time, swapping what each step wrote
// while it is still in the cache.
// REQUIRES: kernel.available(); out has room for count + n bytes, and either
// out[0, count + n) does not overlap in or out + count is at or before in
// (restoring in place).
std::size_t AppendRestored(const RestoreKernel& kernel, const char* in,
                           std::size_t n, char* out, std::size_t count);

// The whole job, one character at a time: take two non-whitespace characters,
// write the second then the first; a lone last character is written as is.
std::string RestorePlain(std::string_view scrambled);

}  // namespace decrypt

#endif  // DECRYPT_RESTORE_PAIR_SWAPPER_H_
