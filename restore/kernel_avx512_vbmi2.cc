// The AVX-512 kernels (x86-64 only), which need the F, BW and VBMI2
// extensions: VBMI2 brings the byte compress instruction that packs the kept
// bytes. Built with function-level target attributes; the chooser calls them
// only where HasAvx512Vbmi2() holds.
//
// Dropping whitespace tests 64 bytes at once, compresses the kept ones to
// the front of a register, stores the whole register at out and moves out on
// by the count kept. As with AVX2, a store never runs past in + i + 64, so
// out may be in itself or start before it. The last bytes, fewer than 64, go
// through the scalar kernel.

#include <immintrin.h>

#include "restore/kernel_sets.h"

namespace decrypt {

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t
DropWhitespaceAvx512Vbmi2(const char* in, std::size_t n, char* out) {
  const __m512i space = _mm512_set1_epi8(' ');
  const __m512i tab = _mm512_set1_epi8('\t');
  const __m512i span = _mm512_set1_epi8('\r' - '\t');
  char* const start = out;
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(in + i);
    const __mmask64 whitespace =
        _mm512_cmpeq_epi8_mask(bytes, space) |
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, tab), span);
    const __mmask64 keep = ~whitespace;
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
    out += __builtin_popcountll(keep);
  }
  const auto packed = static_cast<std::size_t>(out - start);
  return packed + DropWhitespaceScalar(in + i, n - i, out);
}

// 64 bytes at a time with a byte shuffle (F and BW suffice); the last bytes
// go through the scalar kernel.
__attribute__((target("avx512f,avx512bw"))) void SwapPairsAvx512Vbmi2(
    char* data, std::size_t n) {
  const __m512i swap = _mm512_set_epi8(  // from byte 63 down to byte 0
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    _mm512_storeu_si512(
        data + i, _mm512_shuffle_epi8(_mm512_loadu_si512(data + i), swap));
  }
  SwapPairsScalar(data + i, n - i);
}

}  // namespace decrypt
