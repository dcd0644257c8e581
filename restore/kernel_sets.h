// The kernels that restoring a text is built from, one set of functions per
// instruction set, each defined in its own file (kernel_<set>.cc). Every set
// does exactly the same two jobs:
//
//   DropWhitespace<Set>(in, n, out) copies the non-whitespace bytes of
//   in[0, n) to out and returns their count.
//   REQUIRES: out has room for n bytes, and either does not overlap in or
//   starts at or before it (out may be in itself).
//
//   SwapPairs<Set>(data, n) exchanges data[0] with data[1], data[2] with
//   data[3], and so on.
//   REQUIRES: n is even.
//
// The scalar set is the reference: plain, portable, built everywhere, and the
// one the others must always agree with. The word set is portable and built
// everywhere too. The build compiles the vector sets
// of the target processor only, so only those may be called, and only where
// the processor running the program has their instructions (x86_features.h
// tells for the x86-64 sets; every aarch64 processor has NEON). The chooser
// in kernel_chooser.h lists what was built.

#ifndef DECRYPT_RESTORE_KERNEL_SETS_H_
#define DECRYPT_RESTORE_KERNEL_SETS_H_

#include <cstddef>

namespace decrypt {

// One byte at a time, branch-free; kernel_scalar.cc.
std::size_t DropWhitespaceScalar(const char* in, std::size_t n, char* out);
void SwapPairsScalar(char* data, std::size_t n);

// A machine word at a time (8 bytes on 64-bit processors, 4 on 32-bit
// ones), portable, in either byte order: the fallback of every processor
// without a vector set; kernel_word.cc.
std::size_t DropWhitespaceWord(const char* in, std::size_t n, char* out);
void SwapPairsWord(char* data, std::size_t n);

// x86-64 with AVX2: 32 bytes at a time, packed with byte shuffles from a
// table; kernel_avx2.cc.
std::size_t DropWhitespaceAvx2(const char* in, std::size_t n, char* out);
void SwapPairsAvx2(char* data, std::size_t n);

// x86-64 with AVX-512 F, BW and VBMI2: 64 bytes at a time, packed with the
// byte compress instruction of VBMI2; kernel_avx512_vbmi2.cc.
std::size_t DropWhitespaceAvx512Vbmi2(const char* in, std::size_t n, char* out);
void SwapPairsAvx512Vbmi2(char* data, std::size_t n);

// aarch64 with NEON (Advanced SIMD): 64 bytes at a time, packed with table
// lookups; kernel_neon.cc.
std::size_t DropWhitespaceNeon(const char* in, std::size_t n, char* out);
void SwapPairsNeon(char* data, std::size_t n);

}  // namespace decrypt

#endif  // DECRYPT_RESTORE_KERNEL_SETS_H_
