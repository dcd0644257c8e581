// The kernels behind restoring a text a block at a time: dropping the
// whitespace of a block (DropWhitespace in app/pair_swap.h) and, on top of
// that, exchanging the pairs of what is kept (RestorePairsWith, which
// PairSwapper::Restore runs).
//
// Every kernel does exactly the same job. The scalar kernel is the reference:
// plain, portable and the one the others must always agree with. The vector
// kernels run only on x86-64 processors that have their instructions, and
// swap pairs with byte shuffles of their own width. DropWhitespace and
// PairSwapper pick the fastest kernel the processor offers, once, and fall
// back to the scalar kernel everywhere else.

#ifndef DECRYPT_APP_DROP_WHITESPACE_H_
#define DECRYPT_APP_DROP_WHITESPACE_H_

#include <cstddef>

namespace decrypt {

enum class WhitespaceKernel {
  kScalar,  // one byte at a time, branch-free; runs everywhere
  kAvx2,    // 32 bytes at a time, packed with byte shuffles from a table
  kAvx512,  // 64 bytes at a time, packed with the byte compress instruction
};

// Every kernel, slowest first.
inline constexpr WhitespaceKernel kAllWhitespaceKernels[] = {
    WhitespaceKernel::kScalar, WhitespaceKernel::kAvx2,
    WhitespaceKernel::kAvx512};

// True when this build and this processor can run kernel.
bool IsAvailable(WhitespaceKernel kernel);

// The fastest available kernel; the one DropWhitespace and PairSwapper use.
WhitespaceKernel FastestWhitespaceKernel();

// A short lower-case name for kernel, for test and benchmark labels.
const char* KernelName(WhitespaceKernel kernel);

// DropWhitespace run by the given kernel: copies the non-whitespace bytes of
// in[0, n) to out and returns their count.
// REQUIRES: IsAvailable(kernel); out has room for n bytes, and either does
// not overlap in or starts at or before it (out may be in itself).
std::size_t DropWhitespaceWith(WhitespaceKernel kernel, const char* in,
                               std::size_t n, char* out);

// Appends the restored form of in[0, n) to the restored text out[0, count):
// drops the whitespace with kernel and exchanges the two bytes of every
// pair, pairs counted from out[0]. Before and after, out[0, count & ~1)
// holds complete pairs, already exchanged, and when count is odd
// out[count - 1] is the byte still waiting for its partner. Returns the new
// count. Works a cache-sized step at a time, swapping what each step wrote
// while it is still in the cache.
// REQUIRES: IsAvailable(kernel); out has room for count + n bytes, and
// either out[0, count + n) does not overlap in or out + count is at or before
// in (restoring in place).
std::size_t RestorePairsWith(WhitespaceKernel kernel, const char* in,
                             std::size_t n, char* out, std::size_t count);

}  // namespace decrypt

#endif  // DECRYPT_APP_DROP_WHITESPACE_H_
